// Turns an archive into its encrypted parts while it is being written, so that the whole archive
// and all of its encrypted parts are never held at once.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "packaging/archive_output.h"
#include "packaging/types.h"

namespace qerlin {

struct SessionCipher;

// The archive is kept in pieces of `partSize` bytes. Every piece but the first is encrypted (one
// complete AES-256-CBC encryption from the session IV), hashed with MD5 and freed as soon as it
// is full; the first (where the writer completes the entry header at the end) and the last are
// encrypted by finishParts(). The parts are exactly those of cutting the finished archive.
class EncryptedPartWriter final : public ArchiveOutput {
 public:
  // `zipCopyPath`: where a copy of the whole archive is saved by finishArchive() (it is built in
  // a temporary file beside it while the pieces pass).
  EncryptedPartWriter(const SessionCipher& cipher, int64_t partSize, int64_t maxArchiveSize,
                      std::optional<std::string> zipCopyPath);
  ~EncryptedPartWriter() override;
  EncryptedPartWriter(const EncryptedPartWriter&) = delete;
  EncryptedPartWriter& operator=(const EncryptedPartWriter&) = delete;

  // Throws ArchiveError (archive too large, copy failed) or EncryptError.
  void write(int64_t offset, const uint8_t* data, size_t count) override;
  int64_t length() const { return length_; }

  // Once the archive is complete: saves the archive copy, if one was asked for.
  void finishArchive();
  // Encrypts the pieces still held and returns every part in order, without names. With
  // `lastPartCopyPath`, the last encrypted part is also saved there. Throws EncryptError.
  TSendDataArray finishParts(const std::optional<std::string>& lastPartCopyPath);

 private:
  struct Piece {
    std::vector<uint8_t> bytes;
    bool sealed = false;
  };

  void seal(size_t index);
  void copyPiece(size_t index);

  const SessionCipher& cipher_;
  const int64_t partSize_;
  const int64_t maxArchiveSize_;
  std::vector<Piece> pieces_;
  TSendDataArray parts_;
  int64_t length_ = 0;

  class CopyFile;
  std::unique_ptr<CopyFile> zipCopy_;
};

}  // namespace qerlin
