/*
 * Cuts an archive into fixed-size pieces while the ZIP writer writes it, encrypting and hashing
 * each full piece except the first and then freeing its plain bytes, and optionally mirroring the
 * plain archive into a copy file. write() places bytes into pieces by offset and seals each piece
 * that fills. finishArchive() copies the pieces still open and commits the copy. finishParts()
 * seals the rest and hands back the encrypted parts. finishArchive() has to come first, because
 * finishParts() drops a copy that was never committed.
 */
#include "packaging/encrypted_parts.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "packaging/payload.h"
#include "platform/crypto/crypto.h"
#include "platform/system_facts.h"
#include "platform/text/text.h"

namespace qerlin {

// A copy saved in the report directory: written into a private temporary file beside its final
// name and renamed over it only when complete, so a failed or broken-off document never leaves a
// half-written copy; removed on every other path.
class EncryptedPartWriter::CopyFile {
 public:
  // The temporary file is created at once in the destination's own folder, so a bad copy path
  // fails at construction, before any compression work.
  explicit CopyFile(const std::string& path) : path_(path), temp_(TempBeside(path)) {}

  // pwrite at an absolute offset lets pieces arrive out of order: the first piece is copied last.
  // EINTR retries, a short write advances the loop, and a zero-byte result throws so the loop
  // cannot spin.
  void write(int64_t offset, const uint8_t* data, size_t count) {
    while (count > 0) {
      ssize_t n = ::pwrite(temp_.fd(), data, count, static_cast<off_t>(offset));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0)
        throw std::runtime_error(failure(n < 0 ? platform::ErrnoText(errno) : "brak miejsca"));
      data += n;
      offset += n;
      count -= static_cast<size_t>(n);
    }
  }

  // A failed keepAs is rethrown with this copy's path in the message.
  void commit() {
    try {
      temp_.keepAs(path_);
    } catch (const std::exception& e) {
      throw std::runtime_error(failure(e.what()));
    }
  }

 private:
  // Worked paths: "a/b.zip" gives folder "a" and prefix ".b.zip."; "/b.zip" gives "/"; "b.zip"
  // gives ".".
  static platform::TempFile TempBeside(const std::string& path) {
    size_t slash = path.rfind('/');
    std::string folder = slash == std::string::npos ? "."
                         : slash == 0               ? "/"
                                                    : path.substr(0, slash);
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    return platform::CreateTempFile(folder, "." + name + ".");
  }

  std::string failure(const std::string& reason) const {
    return "Nie można zapisać pliku \"" + path_ + "\": " + reason;
  }

  std::string path_;
  platform::TempFile temp_;  // removed unless committed
};

// Without a copy path no file is opened; a failure to create the temporary file surfaces as
// ArchiveError.
EncryptedPartWriter::EncryptedPartWriter(const SessionCipher& cipher, int64_t partSize,
                                         int64_t maxArchiveSize,
                                         std::optional<std::string> zipCopyPath)
    : cipher_(cipher), partSize_(partSize), maxArchiveSize_(maxArchiveSize) {
  if (!zipCopyPath) return;
  try {
    zipCopy_ = std::make_unique<CopyFile>(*zipCopyPath);
  } catch (const std::exception& e) {
    throw ArchiveError(e.what());
  }
}

EncryptedPartWriter::~EncryptedPartWriter() = default;

void EncryptedPartWriter::write(int64_t offset, const uint8_t* data, size_t count) {
  // Offsets never pass length_, so the archive has no gaps; writing below length_ overwrites
  // earlier bytes. The size test subtracts instead of adding offset and count, so the sum cannot
  // overflow.
  if (offset < 0 || offset > length_)
    throw ArchiveError("Nieprawidłowa pozycja zapisu archiwum ZIP.");
  if (static_cast<int64_t>(count) > maxArchiveSize_ - offset)
    throw ArchiveError("Archiwum ZIP przekracza dopuszczalny rozmiar " +
                       std::to_string(maxArchiveSize_) + " bajtów.");
  while (count > 0) {
    // With partSize 10, offset 25 and count 12: piece 2 takes 5 bytes at 5, then piece 3 takes 7
    // bytes at 0.
    size_t index = static_cast<size_t>(offset / partSize_);
    size_t within = static_cast<size_t>(offset % partSize_);
    size_t n = std::min(count, static_cast<size_t>(partSize_) - within);
    // Because offset never exceeds length_, index is at most one past the last piece. Reserving
    // the full size avoids regrowth while the piece fills.
    if (index == pieces_.size()) {
      pieces_.emplace_back();
      pieces_.back().bytes.reserve(static_cast<size_t>(partSize_));
    }
    Piece& piece = pieces_[index];
    // A sealed piece's plain bytes are gone, so rewriting it cannot be honoured.
    if (piece.sealed) throw ArchiveError("Zapis do zaszyfrowanej już części archiwum ZIP.");
    // Only grows, so an overwrite inside a piece keeps the bytes after it.
    if (piece.bytes.size() < within + n) piece.bytes.resize(within + n);
    std::memcpy(piece.bytes.data() + within, data, n);
    offset += static_cast<int64_t>(n);
    data += n;
    count -= n;
    length_ = std::max(length_, offset);
    // The first piece stays open: the writer comes back to it to complete the entry header.
    if (index > 0 && piece.bytes.size() == static_cast<size_t>(partSize_)) seal(index);
  }
}

void EncryptedPartWriter::copyPiece(size_t index) {
  if (!zipCopy_) return;
  const Piece& piece = pieces_[index];
  try {
    zipCopy_->write(static_cast<int64_t>(index) * partSize_, piece.bytes.data(),
                    piece.bytes.size());
  } catch (const std::exception& e) {
    throw ArchiveError(e.what());
  }
}

// The copy is taken before encryption because the plain bytes are released right after. Each part
// is encrypted alone with the same key and IV.
void EncryptedPartWriter::seal(size_t index) {
  Piece& piece = pieces_[index];
  copyPiece(index);
  TSendData part;
  try {
    part.Data = platform::Aes256CbcEncrypt(cipher_.key, cipher_.iv, piece.bytes);
    part.HashValue = platform::Base64Encode(platform::Md5Of(part.Data));
  } catch (const std::exception& e) {
    throw EncryptError(e.what());
  }
  // Sealing piece 1 first leaves an empty slot 0 here, which finishParts fills when it seals the
  // first piece.
  if (parts_.size() <= index) parts_.resize(index + 1);
  parts_[index] = std::move(part);
  piece.sealed = true;
  // Swapping with an empty vector releases the capacity; clear() would keep it.
  std::vector<uint8_t>().swap(piece.bytes);
}

void EncryptedPartWriter::finishArchive() {
  if (!zipCopy_) return;
  // Sealed pieces were copied when sealed, so only the first and any partial last piece are
  // written here.
  for (size_t i = 0; i < pieces_.size(); ++i) {
    if (!pieces_[i].sealed) copyPiece(i);
  }
  try {
    zipCopy_->commit();
  } catch (const std::exception& e) {
    throw ArchiveError(e.what());
  }
  zipCopy_.reset();
}

TSendDataArray EncryptedPartWriter::finishParts(
    const std::optional<std::string>& lastPartCopyPath) {
  zipCopy_.reset();  // seal() below must not copy again
  for (size_t i = 0; i < pieces_.size(); ++i) {
    if (!pieces_[i].sealed) seal(i);
  }
  // With nothing ever written there are no parts, and no file is saved.
  if (lastPartCopyPath && !parts_.empty()) {
    try {
      CopyFile copy(*lastPartCopyPath);
      copy.write(0, parts_.back().Data.data(), parts_.back().Data.size());
      copy.commit();
    } catch (const std::exception& e) {
      throw EncryptError(e.what());
    }
  }
  pieces_.clear();
  return std::move(parts_);
}

}  // namespace qerlin
