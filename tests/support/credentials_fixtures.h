// Certificates and module state shared by the credential tests.
#pragma once

#include <gtest/gtest.h>
#include <openssl/encoder.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/rsa.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "certificates/cert_list.h"
#include "credentials/credentials.h"
#include "credentials/engine_lock.h"
#include "credentials/key_loading.h"
#include "credentials/last_error.h"
#include "engine/module_state.h"
#include "engine/session_credentials.h"
#include "gateway/tls_trust.h"
#include "platform/crypto/crypto.h"
#include "platform/data/resources.h"
#include "support/test_pki.h"
#include "support/test_support.h"

namespace qerlin::test {

// While it lives, the built-in resource `name` reads as absent, as in a build without it.
class WithoutResource {
 public:
  // Keeps only the pointer, so the text it names must outlive this object; the resource stays
  // hidden from construction until destruction.
  explicit WithoutResource(const char* name) : name_(name) {
    platform::SetResourceHiddenForTesting(name_, true);
  }
  ~WithoutResource() { platform::SetResourceHiddenForTesting(name_, false); }
  WithoutResource(const WithoutResource&) = delete;
  WithoutResource& operator=(const WithoutResource&) = delete;

 private:
  const char* name_;
};

// Made once per test program: key generation is slow.
struct Pki {
  // Declared first so it is built before the certificates below, which take its address as their
  // issuer.
  TestCertificate ca = MakeCa();
  TestCertificate signer = IssueCertificate(Named("Jan Kowalski"), &ca);
  TestCertificate other = IssueCertificate(Named("Anna Nowak"), &ca);
  TestCertificate expired = IssueCertificate(Expired(), &ca);

  static CertificateOptions Named(const std::string& name) {
    CertificateOptions options;
    options.commonName = name;
    return options;
  }
  static CertificateOptions Expired() {
    CertificateOptions options = Named("Expired");
    // Both offsets are negative, notBefore 48 hours and notAfter 24 hours back, so the day-long
    // window lies wholly before the time they count from.
    options.notBeforeOffset = std::chrono::hours(-48);
    options.notAfterOffset = std::chrono::hours(-24);
    return options;
  }

  // A function-local static: it is built on the first call, only once even when several threads
  // call together, and shared by every later test.
  static const Pki& Get() {
    static const Pki pki;
    return pki;
  }
};

inline std::vector<uint8_t> Bytes(const std::string& text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}

// Takes the first vector by value, so the caller's vector is left as it was and the result is a
// with b appended.
inline std::vector<uint8_t> Concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The key in one of OpenSSL's encodings: `format` "PEM" or "DER", `structure`
// "SubjectPublicKeyInfo", "type-specific" (PKCS#1) or "PrivateKeyInfo"; with a password the
// private key is encrypted (AES-256-CBC).
inline std::vector<uint8_t> EncodeKey(EVP_PKEY* key, int selection, const char* format,
                                      const char* structure, const std::string& password = {}) {
  platform::Handle<OSSL_ENCODER_CTX, OSSL_ENCODER_CTX_free> ctx(
      OSSL_ENCODER_CTX_new_for_pkey(key, selection, format, structure, nullptr));
  if (!ctx) throw std::runtime_error("no encoder");
  // An empty password leaves the key unencrypted; otherwise the encoder encrypts the private key
  // with AES-256-CBC under that password.
  if (!password.empty()) {
    OSSL_ENCODER_CTX_set_cipher(ctx.get(), "AES-256-CBC", nullptr);
    OSSL_ENCODER_CTX_set_passphrase(
        ctx.get(), reinterpret_cast<const unsigned char*>(password.data()), password.size());
  }
  unsigned char* data = nullptr;
  size_t length = 0;
  // The encoder allocates the output itself; it is copied out and then freed with OPENSSL_free.
  if (OSSL_ENCODER_to_data(ctx.get(), &data, &length) != 1) throw std::runtime_error("encoding");
  std::vector<uint8_t> bytes(data, data + length);
  OPENSSL_free(data);
  return bytes;
}

// A private key in the old PEM form ("BEGIN RSA PRIVATE KEY" with Proc-Type and DEK-Info).
inline std::string TraditionalEncryptedKeyPem(EVP_PKEY* key, const std::string& password) {
  platform::BioPtr bio(BIO_new(BIO_s_mem()));
  // Traditional form with AES-128-CBC and the password passed directly, so no passphrase callback
  // is asked.
  if (PEM_write_bio_PrivateKey_traditional(bio.get(), key, EVP_aes_128_cbc(),
                                           reinterpret_cast<const unsigned char*>(password.data()),
                                           static_cast<int>(password.size()), nullptr,
                                           nullptr) != 1)
    throw std::runtime_error("traditional PEM");
  char* data = nullptr;
  // The pointer is into the BIO's own buffer, so it is copied into the string before the BIO is
  // freed on return.
  const long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(size));
}

// A certificates-only PKCS#7 bundle (DER) of the given certificates.
inline std::vector<uint8_t> Pkcs7Bundle(const std::vector<const TestCertificate*>& certs) {
  platform::Handle<PKCS7, PKCS7_free> p7(PKCS7_new());
  // A signed-data shell with empty data content carries only the certificates added next, which is
  // the certificates-only form.
  if (!p7 || PKCS7_set_type(p7.get(), NID_pkcs7_signed) != 1 ||
      PKCS7_content_new(p7.get(), NID_pkcs7_data) != 1)
    throw std::runtime_error("PKCS#7");
  for (const TestCertificate* c : certs) PKCS7_add_certificate(p7.get(), c->certificate.get());
  unsigned char* der = nullptr;
  const int length = i2d_PKCS7(p7.get(), &der);
  if (length <= 0) throw std::runtime_error("PKCS#7 encoding");
  std::vector<uint8_t> bytes(der, der + length);
  OPENSSL_free(der);
  return bytes;
}

// The RSA PKCS#1 v1.5 decryption of a Base64 text with `key`.
inline std::vector<uint8_t> RsaDecryptBase64(EVP_PKEY* key, const std::string& base64) {
  std::optional<platform::Bytes> cipher = platform::Base64Decode(base64);
  if (!cipher) throw std::runtime_error("not Base64");
  platform::EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new(key, nullptr));
  size_t length = 0;
  // The first decrypt call, with no output buffer, only sets length to an upper bound, for example
  // 256 for a 2048-bit key.
  if (EVP_PKEY_decrypt_init(ctx.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1 ||
      EVP_PKEY_decrypt(ctx.get(), nullptr, &length, cipher->data(), cipher->size()) != 1)
    throw std::runtime_error("decrypt setup");
  std::vector<uint8_t> plain(length);
  if (EVP_PKEY_decrypt(ctx.get(), plain.data(), &length, cipher->data(), cipher->size()) != 1)
    throw std::runtime_error(platform::TakeOpenSslErrors("decrypt"));
  // The second call set length to the real plaintext size, so 32 bytes sealed under a 2048-bit key
  // shrink the vector from 256 to 32.
  plain.resize(length);
  return plain;
}

// Key data over a test certificate and its key, as a chosen certificate brings it.
inline IElXMLKeyInfoX509Data KeyDataOf(const TestCertificate& c) {
  // Each wrapper below takes over one reference and drops it when freed, so both counts are raised
  // first and the test certificate keeps its own.
  X509_up_ref(c.certificate.get());
  EVP_PKEY_up_ref(c.key.get());
  return std::make_shared<const X509KeyData>(platform::X509Ptr(c.certificate.get()),
                                             platform::EvpPkeyPtr(c.key.get()));
}

// A certificate list of test certificates, each with its key in a file of `keyFolder`.
class FakeCertList final : public ICertList {
 public:
  FakeCertList(std::vector<const TestCertificate*> certs, const std::filesystem::path& keyFolder) {
    for (const TestCertificate* c : certs) {
      // Named by the count made so far, so three certificates give key0.key, key1.key and
      // key2.key, each index matching its certificate's.
      const auto keyFile = keyFolder / ("key" + std::to_string(certs_.size()) + ".key");
      WriteText(keyFile, c->privateKeyPem());
      X509_up_ref(c->certificate.get());
      certs_.push_back(std::make_shared<const StoreCertificate>(
          platform::X509Ptr(c->certificate.get()), "", StoreCertificate::KeySource::KeyFile,
          keyFile, nullptr));
    }
  }
  int32_t Count() const override { return static_cast<int32_t>(certs_.size()); }
  StoreCertificateRef Certificate(int32_t index) const override {
    // Any index outside 0..Count()-1, negative ones included, gives nullptr instead of reaching
    // the vector.
    if (index < 0 || index >= Count()) return nullptr;
    return certs_[static_cast<size_t>(index)];
  }
  std::optional<CertDescription> Description(int32_t index) const override {
    if (index < 0 || index >= Count()) return std::nullopt;
    // Counts only calls for a valid index, so tests can tell how often descriptions were built; it
    // is mutable because Description is const.
    ++descriptions;
    CertDescription d;
    d.Name = "Cert " + std::to_string(index);
    d.NameFull = "CN=Cert " + std::to_string(index) + "\r\nO=QerlinUI tests, Sp. z o.o.";
    d.Issuer = "QerlinUI Test CA";
    d.IssuerFull = "CN=QerlinUI Test CA";
    d.DateOf = AuthDataFormatSettings::DayNumberFromDate(2024, 1, 2);
    d.DateTo = AuthDataFormatSettings::DayNumberFromDate(2026, 12, 31);
    d.IsQualified = index == 1;
    return d;
  }
  mutable int descriptions = 0;

 private:
  std::vector<StoreCertificateRef> certs_;
};

// Every test starts and ends with empty holders, no last error and no trust settings.
class CredentialsTest : public ::testing::Test {
 protected:
  void SetUp() override { Reset(); }
  void TearDown() override { Reset(); }

  // Runs both before and after each test, so a test that fails midway passes nothing on to the
  // next; TakeLastError's result is dropped only to empty the last error.
  static void Reset() {
    FreeCredentialHolders();
    SetCertListFactory(nullptr);
    ReleaseCertList();
    ResetTlsTrust();
    TakeLastError();
  }

  std::shared_ptr<FakeCertList> InstallCertList(std::vector<const TestCertificate*> certs) {
    auto list = std::make_shared<FakeCertList>(std::move(certs), dir_.path());
    // The factory keeps the list alive and hands out the same instance each time; releasing
    // afterwards drops any list already built, so the next one comes from this factory.
    SetCertListFactory([list] { return list; });
    ReleaseCertList();
    return list;
  }

  TempDir dir_;
};

}  // namespace qerlin::test
