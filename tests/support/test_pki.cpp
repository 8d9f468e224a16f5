/*
 * Makes key pairs and X.509 certificates for the tests with OpenSSL, and writes them out as PEM,
 * DER and PKCS#12. IssueCertificate builds a certificate from CertificateOptions in a fixed order:
 * key, serial, validity, subject, issuer, extensions, and the signature last. RSA keys come from a
 * per-build pool on disk that MakeRsaKey fills on first need; other key types are generated each
 * time. The PKCS#12 and PEM forms that need old ciphers run in a private library context holding
 * OpenSSL's legacy provider. Every failed OpenSSL step throws through Check, so a broken fixture
 * ends the test instead of yielding a half-made certificate.
 */
#include "support/test_pki.h"

#include <openssl/conf.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/provider.h>
#include <openssl/rsa.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <stdexcept>
#include <thread>

#include "support/test_paths.h"

namespace qerlin::test {

using platform::BioPtr;
using platform::EvpPkeyCtxPtr;
using platform::EvpPkeyPtr;
using platform::X509Ptr;

namespace {

// Turns a failed OpenSSL step into std::runtime_error, with the text platform::TakeOpenSslErrors
// builds from `what`.
void Check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(platform::TakeOpenSslErrors(what));
}

// BIO_get_mem_data only points into the BIO's buffer, so the bytes are copied into the string
// while the BIO is still alive.
std::string BioText(BIO* bio) {
  char* data = nullptr;
  long size = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<size_t>(size));
}

// Both the issuer and the subject go into the context, because values such as "hash" for the
// subject key identifier read the subject's public key. The extension is appended at the end (-1),
// and the local one is freed because the certificate keeps its own copy.
void AddExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  // No configuration database is attached here; values that refer to configuration sections go
  // through AddConfiguredExtension instead.
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  Check(ext != nullptr, "extension");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

void AddNameAttribute(X509_NAME* name, const NameAttribute& attribute) {
  platform::Handle<ASN1_OBJECT, ASN1_OBJECT_free> object(OBJ_txt2obj(attribute.field.c_str(), 0));
  Check(object != nullptr, "attribute type");
  std::string bytes = attribute.value;
  // For BMPString the UTF-8 text is first converted to two-byte BMP content; those raw bytes are
  // then stored under the BMPString type. For example, "Łódź" (4 characters) becomes 8 bytes.
  if (attribute.type == V_ASN1_BMPSTRING) {
    ASN1_STRING* bmp = nullptr;
    // ASN1_mbstring_copy returns the chosen string type, which is positive on success. With the
    // mask limited to B_ASN1_BMPSTRING, a successful call always yields BMP content.
    Check(ASN1_mbstring_copy(&bmp, reinterpret_cast<const unsigned char*>(bytes.data()),
                             static_cast<int>(bytes.size()), MBSTRING_UTF8, B_ASN1_BMPSTRING) > 0,
          "BMPString");
    bytes.assign(reinterpret_cast<const char*>(ASN1_STRING_get0_data(bmp)),
                 static_cast<size_t>(ASN1_STRING_length(bmp)));
    ASN1_STRING_free(bmp);
  }
  // A plain (non-MBSTRING) type makes OpenSSL store the bytes as given. That is how a
  // V_ASN1_SEQUENCE value's DER and the converted BMP content both reach the name unchanged.
  Check(X509_NAME_add_entry_by_OBJ(name, object.get(), attribute.type,
                                   reinterpret_cast<const unsigned char*>(bytes.data()),
                                   static_cast<int>(bytes.size()), -1, 0) == 1,
        "name attribute");
}

void AddConfiguredExtension(X509* cert, X509* issuer, const std::string& name,
                            const std::string& value) {
  // Some extensions (certificate policies) read their values through a configuration.
  platform::Handle<CONF, NCONF_free> conf(NCONF_new(nullptr));
  Check(conf != nullptr, "configuration");
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509V3_set_nconf(&ctx, conf.get());
  X509_EXTENSION* ext = X509V3_EXT_nconf(conf.get(), &ctx, name.c_str(), value.c_str());
  Check(ext != nullptr, "extension");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// Sets an absolute time that replaces the offset applied earlier to the same field.
void SetTime(ASN1_TIME* field, std::chrono::sys_seconds at) {
  Check(ASN1_TIME_set(field, static_cast<time_t>(at.time_since_epoch().count())) != nullptr,
        "time");
}

// A missing or unreadable pool file is the normal first-run case, so it returns null instead of
// throwing. The error queue is cleared so the failure does not surface later in some Check
// message.
EvpPkeyPtr ReadPooledKey(const std::filesystem::path& file) {
  BioPtr bio(BIO_new_file(file.c_str(), "r"));
  if (!bio) {
    ERR_clear_error();
    return nullptr;
  }
  EvpPkeyPtr key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
  if (!key) ERR_clear_error();
  return key;
}

// Written beside and renamed into place: a process reading the pool sees a whole key or none.
void WritePooledKey(const std::filesystem::path& file, EVP_PKEY* key) {
  // Pool errors are ignored: the pool is only a cache, and a key that is not stored is simply
  // generated again by the next process.
  std::error_code ignored;
  std::filesystem::create_directories(file.parent_path(), ignored);
  // The temporary name is unique per process and thread, so two writers producing the same pool
  // key never share a file. Example: "rsa2048-3.pem.4711-<thread hash>.part".
  const std::filesystem::path part =
      file.string() + "." + std::to_string(::getpid()) + "-" +
      std::to_string(std::hash<std::thread::id>{}(std::this_thread::get_id())) + ".part";
  {
    // The inner scope closes the BIO, flushing the PEM, before the rename publishes the file.
    BioPtr bio(BIO_new_file(part.c_str(), "w"));
    if (!bio ||
        PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1) {
      ERR_clear_error();
      std::filesystem::remove(part, ignored);
      return;
    }
  }
  // If another process already published this key, the rename replaces it with an equally whole
  // key. If the rename fails, the error lands in `ignored` and the part file is removed.
  std::filesystem::rename(part, file, ignored);
  if (ignored) std::filesystem::remove(part, ignored);
}

// RSA keys go through the pool. Any other name (for example "X25519") is generated by name with
// default parameters and never pooled.
EvpPkeyPtr MakeKey(const CertificateOptions& options) {
  if (options.keyAlgorithm == "RSA") return MakeRsaKey(options.rsaBits);
  EvpPkeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, options.keyAlgorithm.c_str()));
  Check(key != nullptr, "key generation");
  return key;
}

}  // namespace

EvpPkeyPtr MakeRsaKey(int bits) {
  // Keys here are fixtures, and making a 2048-bit one costs a quarter of a second: every
  // emulator and signing fixture makes several, several hundred processes a run. The n-th key a
  // process asks for is the build's pooled key n, made once by the first process that needs it;
  // a process's keys stay distinct from each other.
  static std::atomic<int> next{0};
  // The counter is shared by all threads and all bit sizes of the process. For example, a first
  // call for 1024 bits and a second for 2048 bits read "rsa1024-0.pem" and "rsa2048-1.pem".
  const int index = next.fetch_add(1);
  constexpr int kPooledKeys = 64;
  const std::filesystem::path pool = KeyPoolDir();
  const std::filesystem::path file =
      pool / ("rsa" + std::to_string(bits) + "-" + std::to_string(index) + ".pem");
  // From the 65th key a process asks for, keys are generated fresh and never stored, so they still
  // differ from each other.
  if (index < kPooledKeys) {
    if (EvpPkeyPtr pooled = ReadPooledKey(file)) return pooled;
  }
  // Reached when the pool file is absent or unreadable, or when the index is past the pool.
  EvpPkeyPtr key(EVP_RSA_gen(static_cast<unsigned>(bits)));
  Check(key != nullptr, "RSA key generation");
  if (index < kPooledKeys) WritePooledKey(file, key.get());
  return key;
}

TestCertificate IssueCertificate(const CertificateOptions& options, const TestCertificate* issuer) {
  TestCertificate result;
  result.key = MakeKey(options);
  result.certificate.reset(X509_new());
  X509* cert = result.certificate.get();
  // Version value 2 is X.509 v3, which the extensions added below require.
  Check(X509_set_version(cert, 2) == 1, "version");
  // Seeded once per process and shared by every call. The shift keeps each serial below 2^62.
  static std::mt19937_64 serials{std::random_device{}()};
  ASN1_INTEGER_set_uint64(X509_get_serialNumber(cert), serials() >> 2);
  // The offsets are relative to now; the defaults give a window from one hour ago to 365 days
  // ahead. An absolute notBefore or notAfter then overrides its side.
  X509_gmtime_adj(X509_getm_notBefore(cert), static_cast<long>(options.notBeforeOffset.count()));
  X509_gmtime_adj(X509_getm_notAfter(cert), static_cast<long>(options.notAfterOffset.count()));
  if (options.notBefore) SetTime(X509_getm_notBefore(cert), *options.notBefore);
  if (options.notAfter) SetTime(X509_getm_notAfter(cert), *options.notAfter);
  // The public key must be set before the subject key identifier "hash" is computed.
  X509_set_pubkey(cert, result.key.get());
  X509_NAME* name = X509_get_subject_name(cert);
  // Subject order: organization, then common name, then subjectAttributes. An empty organization
  // or common name is left out.
  if (!options.organization.empty())
    AddNameAttribute(name, {"O", options.organization, V_ASN1_UTF8STRING});
  if (!options.commonName.empty())
    AddNameAttribute(name, {"CN", options.commonName, V_ASN1_UTF8STRING});
  for (const NameAttribute& attribute : options.subjectAttributes)
    AddNameAttribute(name, attribute);
  // Without an issuer the certificate is self-signed: its own name becomes the issuer name, its
  // own key signs it, and it is its own issuer in the extension context.
  X509* issuerCert = issuer ? issuer->certificate.get() : cert;
  EVP_PKEY* issuerKey = issuer ? issuer->key.get() : result.key.get();
  // Any algorithm other than RSA needs an issuer, whether or not it could sign. The key has
  // already been generated when this throws.
  Check(issuer || options.keyAlgorithm == "RSA", "a key that cannot sign needs an issuer");
  X509_set_issuer_name(cert, X509_get_subject_name(issuerCert));

  // CA certificates get critical basicConstraints and certificate/CRL signing usage. Leaves get
  // CA:FALSE and signing/encipherment usage.
  if (options.isCa) {
    AddExtension(cert, issuerCert, NID_basic_constraints, "critical,CA:TRUE");
    AddExtension(cert, issuerCert, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    AddExtension(cert, issuerCert, NID_basic_constraints, "CA:FALSE");
    AddExtension(cert, issuerCert, NID_key_usage,
                 "critical,digitalSignature,nonRepudiation,keyEncipherment");
  }
  AddExtension(cert, issuerCert, NID_subject_key_identifier, "hash");
  std::string altNames;
  for (const auto& dns : options.dnsNames)
    altNames += (altNames.empty() ? "" : ",") + ("DNS:" + dns);
  for (const auto& ip : options.ipAddresses)
    altNames += (altNames.empty() ? "" : ",") + ("IP:" + ip);
  if (!altNames.empty()) AddExtension(cert, issuerCert, NID_subject_alt_name, altNames);
  // Only certificates with alternative names, that is TLS server certificates, get the serverAuth
  // extended key usage.
  if (!options.dnsNames.empty() || !options.ipAddresses.empty())
    AddExtension(cert, issuerCert, NID_ext_key_usage, "serverAuth");
  // Configured extensions are added after the fixed ones, in the order given.
  for (const auto& [extension, value] : options.extensions)
    AddConfiguredExtension(cert, issuerCert, extension, value);

  // Signing comes last, because any change after it invalidates the signature; Resign redoes it.
  Check(X509_sign(cert, issuerKey, EVP_sha256()) > 0, "sign certificate");
  return result;
}

// The issuer name is left as it was, so signing with a key other than the issuer's gives a
// signature that fails to verify against that issuer.
void Resign(TestCertificate& certificate, EVP_PKEY* key) {
  Check(X509_sign(certificate.certificate.get(), key, EVP_sha256()) > 0, "sign certificate");
}

// A self-signed CA valid from one hour ago for 10 × 365 days (leap days not counted), with the
// default organization and an RSA key from the pool.
TestCertificate MakeCa(const std::string& commonName) {
  CertificateOptions options;
  options.commonName = commonName;
  options.isCa = true;
  options.notAfterOffset = std::chrono::seconds(10LL * 365 * 24 * 3600);
  return IssueCertificate(options, nullptr);
}

std::string TestCertificate::certificatePem() const {
  BioPtr bio(BIO_new(BIO_s_mem()));
  Check(PEM_write_bio_X509(bio.get(), certificate.get()) == 1, "PEM certificate");
  return BioText(bio.get());
}

// i2d_X509 allocates the buffer itself; the bytes are copied into the vector and the buffer is
// released with OPENSSL_free.
std::vector<uint8_t> TestCertificate::certificateDer() const {
  unsigned char* der = nullptr;
  int length = i2d_X509(certificate.get(), &der);
  Check(length > 0, "DER certificate");
  std::vector<uint8_t> bytes(der, der + length);
  OPENSSL_free(der);
  return bytes;
}

std::string TestCertificate::privateKeyPem() const {
  BioPtr bio(BIO_new(BIO_s_mem()));
  Check(PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1,
        "PEM key");
  return BioText(bio.get());
}

// Writes the "PUBLIC KEY" form, so the private key never appears in this output.
std::string TestCertificate::publicKeyPem() const {
  BioPtr bio(BIO_new(BIO_s_mem()));
  Check(PEM_write_bio_PUBKEY(bio.get(), key.get()) == 1, "PEM public key");
  return BioText(bio.get());
}

std::vector<uint8_t> TestCertificate::publicKeyDer() const {
  unsigned char* der = nullptr;
  int length = i2d_PUBKEY(key.get(), &der);
  Check(length > 0, "DER public key");
  std::vector<uint8_t> bytes(der, der + length);
  OPENSSL_free(der);
  return bytes;
}

namespace {

// Old exports' ciphers (RC2) are in OpenSSL's legacy provider, which the tests load only into a
// library context of their own: what the library reads must not depend on a provider that the
// test program loaded for everyone. Made once, never freed.
OSSL_LIB_CTX* LegacyContext() {
  // A function-local static, so the context is built once even when threads race on the first
  // call. The default provider is loaded beside the legacy one because the legacy provider alone
  // lacks the digests and other algorithms the PKCS#12 writer also needs.
  static OSSL_LIB_CTX* const context = [] {
    OSSL_LIB_CTX* made = OSSL_LIB_CTX_new();
    Check(made != nullptr && OSSL_PROVIDER_load(made, "default") != nullptr &&
              OSSL_PROVIDER_load(made, "legacy") != nullptr,
          "a library context with the legacy provider");
    return made;
  }();
  return context;
}

std::vector<uint8_t> Pkcs12Bytes(PKCS12* p12) {
  unsigned char* der = nullptr;
  int length = i2d_PKCS12(p12, &der);
  Check(length > 0, "PKCS#12 encoding");
  std::vector<uint8_t> bytes(der, der + length);
  OPENSSL_free(der);
  return bytes;
}

}  // namespace

// Writes the key, the certificate and the optional chain into one PKCS#12 file.
std::vector<uint8_t> TestCertificate::pkcs12(
    const std::string& password, bool legacy,
    const std::vector<const TestCertificate*>& chain) const {
  platform::X509StackPtr ca(sk_X509_new_null());
  // Each chain certificate is up-referenced before it is pushed, so the stack holds a reference of
  // its own besides the TestCertificate's.
  for (const TestCertificate* c : chain) {
    X509_up_ref(c->certificate.get());
    sk_X509_push(ca.get(), c->certificate.get());
  }
  // With `legacy`, the key uses 3DES and the certificates RC2-40; otherwise both use AES-256-CBC.
  int keyNid = legacy ? NID_pbe_WithSHA1And3_Key_TripleDES_CBC : NID_aes_256_cbc;
  int certNid = legacy ? NID_pbe_WithSHA1And40BitRC2_CBC : NID_aes_256_cbc;
  // The zeros ask for the default iteration counts and key type. Only the legacy form needs the
  // legacy context, where RC2 is found.
  platform::Pkcs12Ptr p12(PKCS12_create_ex(password.c_str(), "test", key.get(), certificate.get(),
                                           ca.get(), keyNid, certNid, 0, 0, 0,
                                           legacy ? LegacyContext() : nullptr, nullptr));
  Check(p12 != nullptr, "PKCS#12");
  if (!legacy) {
    // Replace the default SHA-1 MAC by SHA-256, as current tools write it.
    Check(PKCS12_set_mac(p12.get(), password.c_str(), -1, nullptr, 0, 2048, EVP_sha256()) == 1,
          "PKCS#12 MAC");
  }
  return Pkcs12Bytes(p12.get());
}

// A null key leaves only the certificate, encrypted with AES-256.
std::vector<uint8_t> TestCertificate::pkcs12WithoutKey(const std::string& password) const {
  platform::Pkcs12Ptr p12(PKCS12_create(password.c_str(), "test", nullptr, certificate.get(),
                                        nullptr, 0, NID_aes_256_cbc, 0, 0, 0));
  Check(p12 != nullptr, "PKCS#12 without key");
  return Pkcs12Bytes(p12.get());
}

// The friendly name is passed as null when empty, so no name attribute is written at all.
std::vector<uint8_t> TestCertificate::pkcs12ForStore(
    const std::string& password, const std::string& friendlyName,
    const std::vector<const TestCertificate*>& chain) const {
  platform::X509StackPtr ca(sk_X509_new_null());
  for (const TestCertificate* c : chain) {
    X509_up_ref(c->certificate.get());
    sk_X509_push(ca.get(), c->certificate.get());
  }
  // -1: the certificates are not encrypted.
  platform::Pkcs12Ptr p12(
      PKCS12_create(password.c_str(), friendlyName.empty() ? nullptr : friendlyName.c_str(),
                    key.get(), certificate.get(), ca.get(), NID_aes_256_cbc, -1, 0, 0, 0));
  Check(p12 != nullptr, "PKCS#12 for a store");
  // As in pkcs12: a SHA-256 MAC with 2048 iterations replaces the default.
  Check(PKCS12_set_mac(p12.get(), password.c_str(), -1, nullptr, 0, 2048, EVP_sha256()) == 1,
        "PKCS#12 MAC");
  return Pkcs12Bytes(p12.get());
}

std::string DesEncryptedKeyPem(EVP_PKEY* key, const std::string& password) {
  OSSL_LIB_CTX* const legacy = LegacyContext();
  // DES-CBC is fetched from the legacy context, because the default context does not offer it.
  platform::Handle<EVP_CIPHER, EVP_CIPHER_free> des(EVP_CIPHER_fetch(legacy, "DES-CBC", nullptr));
  Check(des != nullptr, "DES-CBC");
  BioPtr bio(BIO_new(BIO_s_mem()));
  // The key derivation names no context: it runs in the legacy one too.
  OSSL_LIB_CTX* const previous = OSSL_LIB_CTX_set0_default(legacy);
  const int written = PEM_write_bio_PrivateKey_traditional(
      bio.get(), key, des.get(), reinterpret_cast<const unsigned char*>(password.data()),
      static_cast<int>(password.size()), nullptr, nullptr);
  // The previous default is restored before Check can throw, so a failure never leaves the legacy
  // context as the process default.
  OSSL_LIB_CTX_set0_default(previous);
  Check(written == 1, "DES-encrypted PEM key");
  return BioText(bio.get());
}

// Writes nothing, and reports nothing, when the file cannot be opened.
void WriteText(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

void WriteBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

}  // namespace qerlin::test
