// A standard ZIP archive with one deflated entry, written with libzip straight from a document
// source into an ArchiveOutput.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "packaging/archive_output.h"
#include "packaging/document_source.h"

namespace qerlin {

struct ZipEntrySpec {
  std::string name;
  int64_t startOffset = 0;  // where the entry's content begins in the source
  int64_t size = 0;         // the content's size
  uint32_t level = 2;       // deflate level
  size_t readSize = size_t{1} << 20;
};

// Called after each read of the source with the count of content bytes read so far; false
// cancels the archive.
using ZipProgressFn = std::function<bool(int64_t processed)>;

// Writes the archive. Returns false when the progress handler cancelled it. Throws what the
// source or the output threw (SourceError, EncryptError, ...), or ArchiveError for a failure
// of the writer itself.
bool WriteSingleEntryZip(DocumentSource& source, const ZipEntrySpec& entry, ArchiveOutput& output,
                         const ZipProgressFn& progress);

}  // namespace qerlin
