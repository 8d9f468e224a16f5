// The source of one document of a submission: its safe name, the form-code values the header
// needs, and a readable stream over its content (without a byte-order mark) that reports how far
// it has been read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>

#include "packaging/form_code.h"
#include "packaging/types.h"
#include "packaging/worker_context.h"

namespace qerlin {

// Every UTF-16 unit of the name that is not A-Z, a-z, 0-9, '-', '.' or '_' becomes '_'
// (so the result has as many units as the name, and is plain ASCII).
std::string SanitizeFileName(const std::string& utf8Name);

// A safe name fitted to the 5 to 55 characters that the gateway's header takes, together with
// the names of its parts (PartName: the stem and four characters): the extension (from the last
// dot on) is kept, up to 54 characters; the stem is cut to what leaves room for it, at most 51
// characters, and a name shorter than 5 characters gets '_' at the end of its stem.
std::string FitFileName(const std::string& safeName);

// A read of the source that failed or found the content changed since the set-up.
class SourceError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Raised while the source is read when the user broke the submission off.
class UserBreakError : public std::runtime_error {
 public:
  UserBreakError();
};

// A document's content as a stream. Positions count from the start of the stored content (a
// file's byte-order mark included). Every read that moves past the highest position reached so
// far reports the growth to the read handler.
class DocumentSource {
 public:
  virtual ~DocumentSource() = default;

  int64_t size() const { return size_; }
  int64_t position() const { return position_; }
  void seek(int64_t position);

  // The next bytes from the position, at most `maxCount`, fewer only at the end; the view is
  // valid until the next call. Throws SourceError when the content cannot be read as it was.
  std::span<const uint8_t> next(size_t maxCount);

  // Installs (or, with null, removes) the read handler; removing also forgets the highest
  // position, so the next handler counts from the start again.
  void setOnRead(std::function<void(int64_t growth)> handler);

 protected:
  explicit DocumentSource(int64_t size) : size_(size) {}
  // Exactly `count` bytes at `offset` (all within the size).
  virtual std::span<const uint8_t> fetch(int64_t offset, size_t count) = 0;

 private:
  int64_t size_ = 0;
  int64_t position_ = 0;
  int64_t maxPosition_ = 0;
  std::function<void(int64_t)> onRead_;
};

// Why the document cannot be sent, from the scan's reason: "Plik "<name>" nie może zostać
// wysłany: <reason>" for a file, "Dokument ..." for one in memory.
std::string RefusalText(const TDataRecInt& document, const std::string& reason);

// The form code of the file `path`, read as a submission reads it. Throws SourceError when the
// file cannot be opened or read or is no regular file, ScanInterrupted when `interrupted`
// answers true.
FormCodeScan ScanFileFormCode(const std::string& path, const std::function<bool()>& interrupted);

// A document ready for hashing and compression.
struct PreparedDocument {
  std::string name;  // the safe base name, fitted to the gateway's header
  FormCodeScan formCode;
  int64_t startOffset = 0;                 // 3 when a file begins with a byte-order mark
  int64_t dataSize = 0;                    // the content's size from the start offset
  std::unique_ptr<DocumentSource> source;  // owns any temporary file; removes it when freed
};

// Sets up the source of document `index` (0-based) and the progress record's FileSize. nullopt:
// the set-up failed and the error is already set on the worker.
std::optional<PreparedDocument> SetUpDocumentSource(WorkerContext& worker,
                                                    const TDataRecInt& document, int index);

}  // namespace qerlin
