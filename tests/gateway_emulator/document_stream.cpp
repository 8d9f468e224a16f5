/*
 * Reads one upload's encrypted parts as a stream and judges the ZIP archive inside them without
 * keeping the whole document. A PartReader hashes each part's raw bytes with MD5 and decrypts them
 * with AES-256-CBC, then hands the plaintext to an ArchiveReader. The ArchiveReader is a state
 * machine that walks the local header, the entry name, the inflated or stored data and then the
 * collected trailer. Each document byte passes through documentBytes, which updates the SHA-256,
 * CRC-32, size, scanned head and kept copy. After the last part, FinishUploadCheck compares the
 * parts with the header's records, and only when all of them match does it call
 * ArchiveReader::finish to fill in the verdict.
 */
#include "document_stream.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <optional>

#include "platform/crypto/crypto.h"

namespace qerlin::gateway {

namespace {

constexpr uint32_t kLocalHeaderSignature = 0x04034b50;
constexpr uint32_t kDataDescriptorSignature = 0x08074b50;
constexpr uint32_t kEndOfDirectorySignature = 0x06054b50;
// This is the fixed part of a local header that comes before the name and the extra field; add
// reads its fields at offsets 6 to 28.
constexpr size_t kLocalHeaderSize = 30;
constexpr uint16_t kFlagDataDescriptor = 1u << 3;
// What may follow the entry: its data descriptor and a central directory of one entry.
constexpr size_t kMaxTrailer = 1024 * 1024;
// This is the size of the output buffer that inflateSome keeps on its stack; each call to inflate
// fills at most this much.
constexpr size_t kInflateChunk = 64 * 1024;

// The bytes are little-endian: for example, the bytes 0x34 then 0x12 give 0x1234. Le32 and Le64
// are built from two halves of the next smaller size, low half first.
uint16_t Le16(const char* p) {
  return static_cast<uint16_t>(static_cast<uint8_t>(p[0]) | static_cast<uint8_t>(p[1]) << 8);
}
uint32_t Le32(const char* p) { return Le16(p) | static_cast<uint32_t>(Le16(p + 2)) << 16; }
uint64_t Le64(const char* p) { return Le32(p) | static_cast<uint64_t>(Le32(p + 4)) << 32; }

// The code and description are overwritten, but the problem is appended, so problems recorded
// earlier stay in the verdict.
void SetRefusal(UploadVerdict& verdict, int code, const std::string& description,
                const std::string& problem) {
  verdict.statusCode = code;
  verdict.description = description;
  verdict.problems.push_back(problem);
}

bool IsNameChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.';
}

// The text of the first element named KodUrzedu (any prefix) in `text`; empty when none.
std::string FirstKodUrzedu(const std::string& text) {
  static const std::string kName = "KodUrzedu";
  for (size_t at = text.find(kName); at != std::string::npos; at = text.find(kName, at + 1)) {
    size_t open = at;
    if (open > 0 && text[open - 1] == ':') {
      --open;
      while (open > 0 && IsNameChar(text[open - 1])) --open;
    }
    if (open == 0 || text[open - 1] != '<') continue;
    size_t end = at + kName.size();
    if (end >= text.size() || IsNameChar(text[end]) || text[end] == ':') continue;
    const size_t close = text.find('>', end);
    if (close == std::string::npos || text[close - 1] == '/') continue;
    const size_t next = text.find('<', close);
    if (next == std::string::npos) return {};
    return text.substr(close + 1, next - close - 1);
  }
  return {};
}

// The number of entries the central directory's end record names, read from the bytes after the
// entry; nullopt when there is no such record.
std::optional<uint64_t> DirectoryEntries(const std::string& trailer) {
  // The scan runs backward from the last offset where the 22-byte end record fits, so the last
  // record wins, and its 16-bit count sits at offset 10. A count of 0xFFFF sends the search to the
  // record found by rfind before it, whose 64-bit count is at offset 32; if that record is missing
  // or shorter than 56 bytes, the result is nullopt.
  for (size_t at = trailer.size() >= 22 ? trailer.size() - 22 : std::string::npos;
       at != std::string::npos; at = at == 0 ? std::string::npos : at - 1) {
    if (Le32(trailer.data() + at) != kEndOfDirectorySignature) continue;
    const uint16_t entries = Le16(trailer.data() + at + 10);
    if (entries != 0xFFFF) return entries;
    const size_t zip64 = trailer.rfind("PK\x06\x06", at);
    if (zip64 == std::string::npos || zip64 + 56 > trailer.size()) return std::nullopt;
    return Le64(trailer.data() + zip64 + 32);
  }
  return std::nullopt;
}

}  // namespace

// --- ArchiveReader -----------------------------------------------------------------------

ArchiveReader::ArchiveReader(int64_t declaredSize)
    : declaredSize_(std::max<int64_t>(declaredSize, 0)),
      sha256_(EVP_MD_CTX_new(), EVP_MD_CTX_free) {
  EVP_DigestInit_ex(sha256_.get(), EVP_sha256(), nullptr);
  // crc32 with a null buffer returns zlib's starting value, which documentBytes then extends byte
  // by byte.
  documentCrc_ = crc32(0, nullptr, 0);
}

// This constructor gets a digest context of its own, so the assignment below copies state into it
// instead of sharing the other reader's context.
ArchiveReader::ArchiveReader(const ArchiveReader& other)
    : sha256_(EVP_MD_CTX_new(), EVP_MD_CTX_free) {
  *this = other;
}

ArchiveReader& ArchiveReader::operator=(const ArchiveReader& other) {
  if (this == &other) return *this;
  // The reader's own zlib stream is released first; otherwise overwriting inflater_ below would
  // leak it.
  resetInflater();
  declaredSize_ = other.declaredSize_;
  state_ = other.state_;
  pending_ = other.pending_;
  flags_ = other.flags_;
  method_ = other.method_;
  crc_ = other.crc_;
  storedLeft_ = other.storedLeft_;
  nameAndExtra_ = other.nameAndExtra_;
  nameLength_ = other.nameLength_;
  entryName_ = other.entryName_;
  problem_ = other.problem_;
  tooLarge_ = other.tooLarge_;
  // The digest state is copied, so the copy and the original go on hashing independently.
  EVP_MD_CTX_copy_ex(sha256_.get(), other.sha256_.get());
  documentCrc_ = other.documentCrc_;
  documentSize_ = other.documentSize_;
  head_ = other.head_;
  kept_ = other.kept_;
  // inflateCopy gives the copy a zlib state of its own. Copying the z_stream struct alone would
  // leave both readers pointing at one internal state. If the copy fails, the copy is marked as
  // failed.
  if (other.inflaterReady_) {
    inflater_ = {};
    inflaterReady_ = inflateCopy(&inflater_, const_cast<z_stream*>(&other.inflater_)) == Z_OK;
    if (!inflaterReady_) fail("the archive's entry cannot be read");
  }
  return *this;
}

ArchiveReader::~ArchiveReader() { resetInflater(); }

void ArchiveReader::resetInflater() {
  if (inflaterReady_) inflateEnd(&inflater_);
  inflaterReady_ = false;
}

// Only the first problem is kept; later calls do nothing. The inflater is released at once, since
// no more bytes will be read.
void ArchiveReader::fail(std::string problem, bool tooLarge) {
  if (state_ == State::Failed) return;
  state_ = State::Failed;
  problem_ = std::move(problem);
  tooLarge_ = tooLarge;
  resetInflater();
}

void ArchiveReader::documentBytes(const uint8_t* data, size_t size) {
  // The size check comes before hashing, so an oversized entry stops at the byte that crosses the
  // declared size. The tooLarge flag makes finish answer 408 instead of 410.
  if (documentSize_ + static_cast<int64_t>(size) > declaredSize_)
    return fail("the archive's entry is larger than declared", true);
  EVP_DigestUpdate(sha256_.get(), data, size);
  documentCrc_ = crc32(documentCrc_, data, static_cast<uInt>(size));
  if (head_.size() < kScannedDocumentHead)
    head_.append(reinterpret_cast<const char*>(data),
                 std::min(size, kScannedDocumentHead - head_.size()));
  documentSize_ += static_cast<int64_t>(size);
  // Once the total passes kKeptDocumentSize, swapping with an empty string frees kept_'s memory.
  // Because documentSize_ only grows, kept_ is never filled again.
  if (documentSize_ <= kKeptDocumentSize) kept_.append(reinterpret_cast<const char*>(data), size);
  else std::string().swap(kept_);
}

void ArchiveReader::inflateSome(const uint8_t*& data, size_t& size) {
  // add checks the input before calling, and each call inflates as much of it as it can. On
  // return, data and size describe what is left.
  uint8_t out[kInflateChunk];
  inflater_.next_in = const_cast<Bytef*>(data);
  inflater_.avail_in = static_cast<uInt>(size);
  while (state_ == State::Inflating) {
    inflater_.next_out = out;
    inflater_.avail_out = sizeof out;
    const int result = inflate(&inflater_, Z_NO_FLUSH);
    // Z_BUF_ERROR only means that no progress was possible and is not treated as damage. Any other
    // code except Z_OK and Z_STREAM_END fails the entry.
    if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR)
      return fail("the archive's entry is damaged");
    const size_t produced = sizeof out - inflater_.avail_out;
    if (produced > 0) documentBytes(out, produced);
    // documentBytes may have failed the reader, for example on an oversized entry.
    if (state_ != State::Inflating) return;  // failed: the rest is not read
    // Bytes after the end of the compressed stream belong to the trailer, so data is moved forward
    // only by what inflate consumed, and add passes the rest to the Trailer state.
    if (result == Z_STREAM_END) {
      const size_t left = inflater_.avail_in;
      resetInflater();
      state_ = State::Trailer;
      data += size - left;
      size = left;
      return;
    }
    // A full output buffer can mean zlib still holds pending output, so the loop only stops once
    // the input is used up and the buffer came back short.
    if (inflater_.avail_in == 0 && produced < sizeof out) break;
    if (result == Z_BUF_ERROR && produced == 0) break;
  }
  data += size - inflater_.avail_in;
  size = inflater_.avail_in;
}

void ArchiveReader::add(const uint8_t* data, size_t size) {
  // Header and name bytes build up in pending_ across calls, so a header split between two parts
  // is still read. Each state consumes some bytes and may hand the rest to the next state in the
  // same loop.
  while (size > 0 && state_ != State::Failed) {
    switch (state_) {
      case State::LocalHeader: {
        const size_t take = std::min(size, kLocalHeaderSize - pending_.size());
        pending_.append(reinterpret_cast<const char*>(data), take);
        data += take;
        size -= take;
        if (pending_.size() < kLocalHeaderSize) break;
        const char* h = pending_.data();
        if (Le32(h) != kLocalHeaderSignature) return fail("not a ZIP archive");
        flags_ = Le16(h + 6);
        method_ = Le16(h + 8);
        crc_ = Le32(h + 14);
        // Offset 14 holds the CRC and offset 18 the compressed size. The size is only used for
        // stored entries, whose data is read to exactly that length.
        storedLeft_ = Le32(h + 18);
        nameLength_ = Le16(h + 26);
        nameAndExtra_ = nameLength_ + Le16(h + 28);
        pending_.clear();
        state_ = State::EntryName;
        break;
      }
      case State::EntryName: {
        const size_t take = std::min(size, nameAndExtra_ - pending_.size());
        pending_.append(reinterpret_cast<const char*>(data), take);
        data += take;
        size -= take;
        if (pending_.size() < nameAndExtra_) break;
        entryName_ = pending_.substr(0, nameLength_);
        pending_.clear();
        if (method_ == Z_DEFLATED) {
          inflater_ = {};
          // Negative window bits select raw deflate, because a ZIP entry's data carries no zlib
          // header.
          if (inflateInit2(&inflater_, -MAX_WBITS) != Z_OK)
            return fail("the archive's entry cannot be read");
          inflaterReady_ = true;
          state_ = State::Inflating;
        } else if (method_ == 0 && !(flags_ & kFlagDataDescriptor)) {
          state_ = storedLeft_ > 0 ? State::Stored : State::Trailer;
        } else {
          return fail("the archive's entry is stored in a way the gateway does not read");
        }
        break;
      }
      case State::Inflating:
        inflateSome(data, size);
        break;
      case State::Stored: {
        // The part of the input beyond storedLeft_ stays in data and is read as the trailer on the
        // next pass of the loop.
        const size_t take = static_cast<size_t>(std::min<uint64_t>(size, storedLeft_));
        documentBytes(data, take);
        data += take;
        size -= take;
        storedLeft_ -= take;
        // The state is checked again because documentBytes may have failed the reader.
        if (storedLeft_ == 0 && state_ == State::Stored) state_ = State::Trailer;
        break;
      }
      case State::Trailer:
        // The trailer only needs room for one entry's descriptor and directory; more than
        // kMaxTrailer bytes is taken as more than one entry.
        if (pending_.size() + size > kMaxTrailer)
          return fail("the archive must hold exactly one entry");
        pending_.append(reinterpret_cast<const char*>(data), size);
        size = 0;
        break;
      case State::Failed:
        break;
    }
  }
}

void ArchiveReader::finish(UploadVerdict& verdict) {
  // Input that ended before any header byte arrived is "not a ZIP archive". Input that ended
  // inside the header, name or data "ends early".
  if (state_ != State::Failed && state_ != State::Trailer)
    fail(state_ == State::LocalHeader && pending_.empty() ? "not a ZIP archive"
                                                          : "the archive ends early");
  if (state_ == State::Trailer) {
    size_t at = 0;
    uint32_t crc = crc_;
    // With the data-descriptor flag, the CRC is taken from the descriptor that begins the trailer;
    // that descriptor's own signature is optional, which shifts the CRC by 4 bytes.
    if (flags_ & kFlagDataDescriptor) {
      if (pending_.size() >= 4 && Le32(pending_.data()) == kDataDescriptorSignature) at = 4;
      if (pending_.size() >= at + 4) crc = Le32(pending_.data() + at);
    }
    const std::optional<uint64_t> entries = DirectoryEntries(pending_);
    // The entry is refused if pending_ holds a local-header signature again, if the end record is
    // missing or counts anything but 1 entry, or if no central-directory header is present.
    if (pending_.find("PK\x03\x04") != std::string::npos || !entries || *entries != 1 ||
        pending_.find("PK\x01\x02") == std::string::npos)
      fail("the archive must hold exactly one entry");
    else if (crc != documentCrc_) fail("the archive's entry is damaged");
  }
  // The entry name goes into the verdict even when the archive is refused.
  verdict.zipEntryName = entryName_;
  if (state_ == State::Failed) {
    if (tooLarge_)
      SetRefusal(verdict, 408, "Dokument zawiera błędy uniemożliwiające jego przetworzenie.",
                 problem_);
    else SetRefusal(verdict, 410, "Przesłane pliki nie są prawidłowym archiwum ZIP.", problem_);
    return;
  }
  verdict.zipValid = true;
  uint8_t digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(sha256_.get(), digest, &length);
  verdict.documentSha256 = platform::Base64Encode(platform::ByteView(digest, length));
  verdict.documentSize = documentSize_;
  // Both comparisons are made against the values the verdict carries from the header. Either
  // mismatch gives 408, although the hash and kept document are still filled in.
  verdict.sizeMatches = documentSize_ == verdict.declaredSize;
  verdict.sha256Matches = verdict.documentSha256 == verdict.declaredSha256;
  verdict.taxOfficeCode = FirstKodUrzedu(head_);
  // The kept document is moved out, which leaves kept_ empty.
  verdict.documentXml = std::move(kept_);
  if (!verdict.sizeMatches || !verdict.sha256Matches) {
    SetRefusal(verdict, 408, "Dokument zawiera błędy uniemożliwiające jego przetworzenie.",
               "the document's size or SHA-256 differs from the header");
    return;
  }
  verdict.statusCode = 200;
  verdict.description = "Przetwarzanie dokumentu zakończone poprawnie, pobierz UPO.";
}

// --- PartReader ------------------------------------------------------------------------

PartReader::PartReader(const HeaderSecrets& secrets, ArchiveReader& archive)
    : archive_(archive), md5_(EVP_MD_CTX_new()), aes_(EVP_CIPHER_CTX_new()) {
  // If either context fails to initialise, cipherOk_ is false; add then still counts and hashes
  // the bytes but stops passing them to the archive.
  EVP_DigestInit_ex(md5_, EVP_md5(), nullptr);
  cipherOk_ = EVP_DecryptInit_ex(aes_, EVP_aes_256_cbc(), nullptr, secrets.key.data(),
                                 secrets.iv.data()) == 1;
}

PartReader::~PartReader() {
  EVP_MD_CTX_free(md5_);
  EVP_CIPHER_CTX_free(aes_);
}

void PartReader::add(const char* data, size_t size) {
  // The length and MD5 are taken over the encrypted bytes before decryption, so a part can match
  // its declared MD5 even when it does not decrypt.
  reading_.length += static_cast<int64_t>(size);
  EVP_DigestUpdate(md5_, data, size);
  if (!cipherOk_) return;
  // The buffer holds 32 bytes more than a 16 KiB input, which leaves room for the extra block that
  // a CBC update may emit from bytes held back earlier.
  uint8_t out[16 * 1024 + 32];
  while (size > 0) {
    const int take = static_cast<int>(std::min<size_t>(size, 16 * 1024));
    int produced = 0;
    if (EVP_DecryptUpdate(aes_, out, &produced, reinterpret_cast<const uint8_t*>(data), take) !=
        1) {
      cipherOk_ = false;
      return;
    }
    archive_.add(out, static_cast<size_t>(produced));
    data += take;
    size -= static_cast<size_t>(take);
  }
}

PartReading PartReader::finish() {
  uint8_t digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(md5_, digest, &length);
  reading_.md5 = platform::Base64Encode(platform::ByteView(digest, length));
  uint8_t last[32];
  int produced = 0;
  // DecryptFinal checks the padding. The last plaintext block reaches the archive only when it
  // succeeds, and otherwise the part counts as not decrypted.
  reading_.decrypted = cipherOk_ && EVP_DecryptFinal_ex(aes_, last, &produced) == 1;
  if (reading_.decrypted) archive_.add(last, static_cast<size_t>(produced));
  return reading_;
}

// --- the outcome -----------------------------------------------------------------------

void FinishUploadCheck(const std::vector<PartReading>& parts, ArchiveReader& archive,
                       UploadVerdict& verdict) {
  verdict.finished = true;
  bool partsOk = true;
  for (size_t i = 0; i < verdict.parts.size(); ++i) {
    PartRecord& part = verdict.parts[i];
    // A part the header names but that never arrived reads as length 0 with an empty MD5, so it
    // fails the match.
    const PartReading reading = i < parts.size() ? parts[i] : PartReading{};
    part.receivedLength = reading.length;
    part.md5Matches = reading.md5 == part.declaredMd5 && reading.length == part.declaredLength;
    if (!part.md5Matches) {
      partsOk = false;
      verdict.problems.push_back("part " + std::to_string(i + 1) + " (" + part.fileName +
                                 ") does not match its MD5 or length");
      // A part whose MD5 or length differs gets no decrypt check, so it adds one problem, not two.
      continue;
    }
    if (!reading.decrypted) {
      partsOk = false;
      verdict.problems.push_back("part " + std::to_string(i + 1) + " does not decrypt");
    }
  }
  // On any mismatched part the result is 409 and the archive is never finished, so the verdict
  // gets no archive findings.
  if (!partsOk) {
    SetRefusal(verdict, 409, "Dokument zawiera niewłaściwą ilość i/lub rodzaj elementów.",
               "the parts do not match the header");
    return;
  }
  verdict.partsDecrypted = true;
  archive.finish(verdict);
}

}  // namespace qerlin::gateway
