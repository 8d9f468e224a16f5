// The parts of one upload read as they arrive, without keeping the document: each part's MD5 and
// AES-256-CBC decryption, the ZIP archive's one entry inflated on the fly, the document's size,
// SHA-256 and CRC-32, and a bounded scan of its beginning for what the receipt names. Memory stays
// at a few buffers whatever the size of the document.
#pragma once

#include <openssl/evp.h>
#include <zlib.h>

#include <cstdint>
#include <memory>
#include <string>

#include "upload_check.h"

namespace qerlin::gateway {

// A document of at most this size is kept whole in the verdict (tests compare it).
inline constexpr int64_t kKeptDocumentSize = 16 * 1024 * 1024;
// The receipt's tax office code is looked for in this much of the document's beginning.
inline constexpr size_t kScannedDocumentHead = 1024 * 1024;

// The decrypted archive, read in order. Copyable: a part is read into a copy, which replaces the
// original only once the storage keeps the part.
class ArchiveReader {
 public:
  explicit ArchiveReader(int64_t declaredSize);
  ArchiveReader(const ArchiveReader& other);
  ArchiveReader& operator=(const ArchiveReader& other);
  ~ArchiveReader();

  void add(const uint8_t* data, size_t size);
  // After the last part: the archive's findings into `verdict` (entry name, size and SHA-256
  // matches, the kept document, the tax office code, the refusal when there is one).
  void finish(UploadVerdict& verdict);

 private:
  enum class State { LocalHeader, EntryName, Inflating, Stored, Trailer, Failed };
  void fail(std::string problem, bool tooLarge = false);
  void documentBytes(const uint8_t* data, size_t size);
  void inflateSome(const uint8_t*& data, size_t& size);
  void resetInflater();

  int64_t declaredSize_;
  State state_ = State::LocalHeader;
  std::string pending_;  // header or trailer bytes collected so far
  uint16_t flags_ = 0;
  uint16_t method_ = 0;
  uint32_t crc_ = 0;
  uint64_t storedLeft_ = 0;
  size_t nameAndExtra_ = 0;
  size_t nameLength_ = 0;
  std::string entryName_;
  std::string problem_;
  bool tooLarge_ = false;

  bool inflaterReady_ = false;
  z_stream inflater_{};
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> sha256_;
  uLong documentCrc_ = 0;
  int64_t documentSize_ = 0;
  std::string head_;  // the first kScannedDocumentHead bytes
  std::string kept_;  // the whole document while it is at most kKeptDocumentSize
};

// What one part turned out to be.
struct PartReading {
  int64_t length = 0;
  std::string md5;  // Base64
  bool decrypted = false;
};

// One part's bytes on their way into an archive reader.
class PartReader {
 public:
  PartReader(const HeaderSecrets& secrets, ArchiveReader& archive);
  ~PartReader();
  PartReader(const PartReader&) = delete;
  PartReader& operator=(const PartReader&) = delete;

  void add(const char* data, size_t size);
  PartReading finish();

 private:
  ArchiveReader& archive_;
  EVP_MD_CTX* md5_;
  EVP_CIPHER_CTX* aes_;
  PartReading reading_;
  bool cipherOk_ = true;
};

// The parts' findings and the archive's into `verdict` once the upload is finished; the outcome
// as CheckParts gives it.
void FinishUploadCheck(const std::vector<PartReading>& parts, ArchiveReader& archive,
                       UploadVerdict& verdict);

}  // namespace qerlin::gateway
