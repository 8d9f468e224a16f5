/*
 * Reads certificate files into StoreCertificate entries and builds the key container a signer
 * loads. ReadCertificateFile chooses a path by extension. .p12/.pfx files go through ReadPkcs12,
 * which opens the parts readable without a password, collects certificate and key bags, and keeps
 * one certificate with the others as companions. Other files are parsed as PEM or as one DER
 * certificate, each paired with a sibling ".key" file when one exists. The key source recorded
 * here decides what ReadKeyContainer later returns.
 */
#include "certificates/store_certificate.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <optional>
#include <string_view>

#include "platform/crypto/key_files.h"
#include "platform/files/regular_file.h"
#include "platform/text/text.h"

namespace qerlin {

namespace {

using platform::BioPtr;
using platform::X509Ptr;
using platform::X509StackPtr;

// These deleters free each element as well as the stack.
struct SafeBagsFree {
  void operator()(STACK_OF(PKCS12_SAFEBAG) * bags) const {
    sk_PKCS12_SAFEBAG_pop_free(bags, PKCS12_SAFEBAG_free);
  }
};
using SafeBagsPtr = std::unique_ptr<STACK_OF(PKCS12_SAFEBAG), SafeBagsFree>;

struct AuthSafesFree {
  void operator()(STACK_OF(PKCS7) * parts) const { sk_PKCS7_pop_free(parts, PKCS7_free); }
};
using AuthSafesPtr = std::unique_ptr<STACK_OF(PKCS7), AuthSafesFree>;

// The whole file, or nullopt with the reason in `reason`.
std::optional<std::vector<uint8_t>> ReadFileBytes(const std::filesystem::path& path,
                                                  std::string& reason) {
  platform::WholeFile file = platform::ReadRegularFile(path.string());
  if (!file) {
    reason = file.reason;
    return std::nullopt;
  }
  return std::move(file.bytes);
}

// Treats the bytes as text for a substring search, so the marker counts wherever it appears.
bool Contains(const std::vector<uint8_t>& bytes, std::string_view what) {
  return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()).find(what) !=
         std::string_view::npos;
}

BioPtr MemoryBio(const std::vector<uint8_t>& bytes) {
  // BIO_new_mem_buf takes an int length, so sizes above INT_MAX are clipped. The BIO reads `bytes`
  // in place, so the vector must outlive it.
  const int length = static_cast<int>(std::min<size_t>(bytes.size(), INT_MAX));
  BioPtr bio(BIO_new_mem_buf(bytes.data(), length));
  if (!bio) throw platform::CryptoError("out of memory");
  return bio;
}

// ---- PKCS#12 -------------------------------------------------------------------------------

struct Pkcs12Contents {
  struct Certificate {
    X509Ptr certificate;
    std::string friendlyName;
    std::string localKeyId;
  };
  std::vector<Certificate> certificates;
  std::vector<std::string> keyIds;  // one per key bag (empty when the bag carries none)
};

// Gives the raw octets of the localKeyID attribute, compared byte for byte with the key bags' ids.
// The result is empty when the attribute is missing or is not an octet string.
std::string LocalKeyId(const PKCS12_SAFEBAG* bag) {
  const ASN1_TYPE* id = PKCS12_SAFEBAG_get0_attr(bag, NID_localKeyID);
  if (id == nullptr || id->type != V_ASN1_OCTET_STRING) return {};
  const ASN1_OCTET_STRING* octets = id->value.octet_string;
  return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(octets)),
                     static_cast<size_t>(ASN1_STRING_length(octets)));
}

// Key bags contribute only their ids; no key is decrypted here. Nested safe-contents bags are
// followed to depth 4, so at most five levels are read. Non-X.509 certificate bags and other bag
// types are skipped.
void CollectBags(const STACK_OF(PKCS12_SAFEBAG) * bags, Pkcs12Contents& out, int depth = 0) {
  for (int i = 0; i < sk_PKCS12_SAFEBAG_num(bags); ++i) {
    const PKCS12_SAFEBAG* bag = sk_PKCS12_SAFEBAG_value(bags, i);
    switch (PKCS12_SAFEBAG_get_nid(bag)) {
      case NID_certBag: {
        if (PKCS12_SAFEBAG_get_bag_nid(bag) != NID_x509Certificate) break;
        X509Ptr certificate(PKCS12_SAFEBAG_get1_cert(bag));
        if (!certificate) break;
        char* name = PKCS12_get_friendlyname(const_cast<PKCS12_SAFEBAG*>(bag));
        std::string friendlyName = name ? name : "";
        // The name is allocated by OpenSSL and freed right after copying. A missing name becomes
        // empty.
        OPENSSL_free(name);
        out.certificates.push_back(
            {std::move(certificate), std::move(friendlyName), LocalKeyId(bag)});
        break;
      }
      case NID_keyBag:
      case NID_pkcs8ShroudedKeyBag:
        out.keyIds.push_back(LocalKeyId(bag));
        break;
      case NID_safeContentsBag:
        if (depth < 4) CollectBags(PKCS12_SAFEBAG_get0_safes(bag), out, depth + 1);
        break;
      default:
        break;
    }
  }
}

// The bags of one part of the file that can be read without a password.
SafeBagsPtr OpenBags(PKCS7* part) {
  switch (OBJ_obj2nid(part->type)) {
    case NID_pkcs7_data:
      return SafeBagsPtr(PKCS12_unpack_p7data(part));
    case NID_pkcs7_encrypted:
      // The empty password and no password are encoded differently; exporters use both.
      if (SafeBagsPtr bags{PKCS12_unpack_p7encdata(part, "", 0)}) return bags;
      return SafeBagsPtr(PKCS12_unpack_p7encdata(part, nullptr, 0));
    default:
      // A part of any other type yields no bags, and ReadPkcs12 skips it.
      return nullptr;
  }
}

std::vector<StoreCertificateRef> ReadPkcs12(const std::filesystem::path& path,
                                            const std::vector<uint8_t>& bytes) {
  const platform::KeyFileReading reading;  // old exports encrypt their certificates with RC2
  const unsigned char* p = bytes.data();
  platform::Pkcs12Ptr p12(d2i_PKCS12(nullptr, &p, static_cast<long>(bytes.size())));
  // A file that fails to parse or unpack yields an empty result rather than an error.
  if (!p12) return {};
  AuthSafesPtr parts(PKCS12_unpack_authsafes(p12.get()));
  if (!parts) return {};
  Pkcs12Contents contents;
  for (int i = 0; i < sk_PKCS7_num(parts.get()); ++i) {
    if (SafeBagsPtr bags = OpenBags(sk_PKCS7_value(parts.get(), i)))
      CollectBags(bags.get(), contents);
  }
  if (contents.certificates.empty()) return {};

  // Picks the first certificate whose non-empty local key id matches a key bag's id. With no
  // match, the first certificate stays chosen. Example: for [CA without id, leaf with id 01] and a
  // key bag with id 01, chosen is 1 and the CA becomes a companion.
  size_t chosen = 0;
  for (size_t i = 0; i < contents.certificates.size(); ++i) {
    const std::string& id = contents.certificates[i].localKeyId;
    if (!id.empty() &&
        std::find(contents.keyIds.begin(), contents.keyIds.end(), id) != contents.keyIds.end()) {
      chosen = i;
      break;
    }
  }
  X509StackPtr companions;
  for (size_t i = 0; i < contents.certificates.size(); ++i) {
    if (i == chosen) continue;
    if (!companions) companions.reset(sk_X509_new_null());
    // Ownership passes only after a successful push. If the stack could not be made or the push
    // fails, the X509Ptr still frees the certificate, so nothing is freed twice.
    if (companions &&
        sk_X509_push(companions.get(), contents.certificates[i].certificate.get()) > 0)
      (void)contents.certificates[i].certificate.release();  // the stack owns it now
  }
  Pkcs12Contents::Certificate& listed = contents.certificates[chosen];
  // Any key bag at all marks the file as holding a key, even when no id matched. The .p12/.pfx
  // file itself becomes the key path.
  const auto source = contents.keyIds.empty() ? StoreCertificate::KeySource::None
                                              : StoreCertificate::KeySource::Pkcs12File;
  return {std::make_shared<const StoreCertificate>(std::move(listed.certificate),
                                                   std::move(listed.friendlyName), source, path,
                                                   std::move(companions))};
}

// ---- PEM and DER ---------------------------------------------------------------------------

std::vector<X509Ptr> ReadPemOrDer(const std::vector<uint8_t>& bytes) {
  std::vector<X509Ptr> certificates;
  // A "-----BEGIN " marker anywhere selects PEM. PEM_read_bio_X509_AUX accepts plain and
  // trusted-certificate blocks. The loop ends when no further certificate can be read, which
  // leaves an error on the queue that ReadCertificateFile clears.
  if (Contains(bytes, "-----BEGIN ")) {
    BioPtr bio = MemoryBio(bytes);
    while (X509* certificate = PEM_read_bio_X509_AUX(bio.get(), nullptr, nullptr, nullptr))
      certificates.emplace_back(certificate);
    return certificates;
  }
  // Otherwise the bytes are read as one DER certificate, and anything after it is ignored.
  const unsigned char* p = bytes.data();
  if (X509* certificate = d2i_X509(nullptr, &p, static_cast<long>(bytes.size())))
    certificates.emplace_back(certificate);
  return certificates;
}

// Decided by the extension alone, ignoring case. A PKCS#12 file named .crt goes down the PEM/DER
// path.
bool IsPkcs12FileName(const std::filesystem::path& path) {
  const std::string extension = path.extension().string();
  return platform::EqualsIgnoreAsciiCase(extension, ".p12") ||
         platform::EqualsIgnoreAsciiCase(extension, ".pfx");
}

}  // namespace

StoreCertificate::StoreCertificate(platform::X509Ptr certificate, std::string friendlyName,
                                   KeySource keySource, std::filesystem::path keyPath,
                                   platform::X509StackPtr companions)
    : certificate_(std::move(certificate)),
      friendlyName_(std::move(friendlyName)),
      keySource_(keySource),
      keyPath_(std::move(keyPath)),
      companions_(std::move(companions)) {}

// For Pkcs12File the whole file is returned as is. For KeyFile the result is the certificate as
// PEM followed by the key file's bytes. On any failure `problem` names the cause and the result is
// empty.
std::vector<uint8_t> StoreCertificate::ReadKeyContainer(std::string& problem) const {
  if (keySource_ == KeySource::None) {
    problem = "Certificate doesn't contain a private key.";
    return {};
  }
  std::string reason;
  std::optional<std::vector<uint8_t>> key = ReadFileBytes(keyPath_, reason);
  if (!key || key->empty()) {
    problem = "Cannot read the private key file \"" + keyPath_.string() + "\" (" +
              (key ? "the file is empty" : reason) + ").";
    return {};
  }
  if (keySource_ == KeySource::Pkcs12File) return std::move(*key);

  BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_X509(bio.get(), certificate_.get()) != 1)
    throw platform::CryptoError(platform::TakeOpenSslErrors("PEM certificate"));
  char* pem = nullptr;
  // The pointer refers into the BIO's own buffer, so the data is copied into `container` before
  // `bio` is freed.
  const long size = BIO_get_mem_data(bio.get(), &pem);
  std::vector<uint8_t> container(pem, pem + size);
  container.insert(container.end(), key->begin(), key->end());
  // The key now lives only in the returned container, so the separate copy is wiped.
  platform::WipeBytes(*key);
  return container;
}

bool IsCertificateFileName(const std::filesystem::path& path) {
  const std::string extension = path.extension().string();
  for (const char* known : {".pem", ".crt", ".cer", ".der", ".p12", ".pfx"})
    if (platform::EqualsIgnoreAsciiCase(extension, known)) return true;
  return false;
}

std::vector<StoreCertificateRef> ReadCertificateFile(const std::filesystem::path& path) {
  std::string reason;
  std::optional<std::vector<uint8_t>> bytes = ReadFileBytes(path, reason);
  // An unreadable or empty file yields no entries, and its reason is dropped.
  if (!bytes || bytes->empty()) return {};
  std::vector<StoreCertificateRef> result;
  if (IsPkcs12FileName(path)) {
    result = ReadPkcs12(path, *bytes);
  } else {
    std::filesystem::path keyPath = path;
    // For example, "cert.pem" pairs with "cert.key" in the same directory.
    keyPath.replace_extension(".key");
    std::error_code ec;
    // With the error_code overload, a failed check means "no key" instead of throwing.
    const bool hasKey = std::filesystem::is_regular_file(keyPath, ec);
    const auto source =
        hasKey ? StoreCertificate::KeySource::KeyFile : StoreCertificate::KeySource::None;
    // Every certificate in a multi-certificate file gets the same key source and key path, and
    // none gets companions.
    for (X509Ptr& certificate : ReadPemOrDer(*bytes))
      result.push_back(std::make_shared<const StoreCertificate>(
          std::move(certificate), std::string(), source, hasKey ? keyPath : "", nullptr));
  }
  // Clears what the parsers leave on OpenSSL's per-thread error queue, so it is not reported later
  // by an unrelated call.
  ERR_clear_error();
  return result;
}

}  // namespace qerlin
