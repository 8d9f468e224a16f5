// Packaging of one document for the gateway: SHA-256 of its content, a ZIP archive holding it as
// the only entry, and the archive cut into parts of at most 10,000,000 bytes, each encrypted with
// the submission's AES-256-CBC key and IV and hashed with MD5.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "packaging/document_source.h"
#include "packaging/types.h"
#include "packaging/worker_context.h"

namespace qerlin {

// The submission's AES-256-CBC key and IV (one for the whole submission); wiped on destruction.
struct SessionCipher {
  std::array<uint8_t, 32> key{};
  std::array<uint8_t, 16> iv{};

  SessionCipher() = default;
  SessionCipher(const SessionCipher&) = default;
  SessionCipher& operator=(const SessionCipher&) = default;
  ~SessionCipher();
  // A fresh random key and IV (RAND_bytes).
  static SessionCipher Generate();
};

struct PackagedDocument {
  std::string name;  // fitted safe base name (ZIP entry, part names, header FileName)
  FormCodeScan formCode;
  int64_t dataSize = 0;  // the document's size without a byte-order mark (header ContentLength)
  std::string sha256Base64;
  TSendDataArray parts;  // encrypted parts, in order
};

// Archive bytes per part.
inline constexpr int64_t kPartSize = 10'000'000;

struct PackagingOptions {
  // The largest archive accepted (the archive must stay below 2^31 bytes).
  int64_t maxArchiveSize = (int64_t{1} << 31) - 1;
  // Bytes per read of the source; each read is one progress call and one chance to break off.
  size_t readSize = size_t{1} << 20;
};

// Sets up the source of document `index` (0-based), hashes, compresses, splits and encrypts it,
// reporting progress and honouring breaks through `worker`. nullopt: the pipeline takes its end
// path (an error, if any, is already set on the worker: errorMsg() and setSessionError()).
// Copies of the archive ("<name>.zip") and of the last encrypted part ("<name>.zip.aes") go to
// `raportDir` when it names an existing directory.
std::optional<PackagedDocument> PackageDocument(WorkerContext& worker, const TDataRecInt& document,
                                                int index, const SessionCipher& cipher,
                                                const std::optional<std::string>& raportDir);
std::optional<PackagedDocument> PackageDocument(WorkerContext& worker, const TDataRecInt& document,
                                                int index, const SessionCipher& cipher,
                                                const std::optional<std::string>& raportDir,
                                                const PackagingOptions& options);

// A byte count as the progress texts show it: above 1,000,000 bytes in MB, else in KB, with at
// most one rounded decimal and no forced digits ("976.6KB", "1MB", ".5KB", "KB" for nothing).
std::string SizeText(int64_t bytes);

// The name of part `index`: the document's name with its extension replaced by ".zip" for a
// single part, or by ".000", ".001", ... when the archive is split.
std::string PartName(const std::string& documentName, bool split, int64_t index);

}  // namespace qerlin
