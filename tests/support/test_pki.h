// Key pairs and certificates made by the tests themselves: a test CA, leaf certificates for
// signing or for TLS servers, and their PEM, DER and PKCS#12 forms.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/crypto/crypto.h"

namespace qerlin::test {

// One attribute of a subject name as it is written into the certificate.
struct NameAttribute {
  std::string field;  // short name ("L") or dotted identifier ("2.5.4.16")
  // The text (UTF-8); for V_ASN1_SEQUENCE the whole DER encoding of the value.
  std::string value;
  int type = V_ASN1_UTF8STRING;  // the ASN.1 type written: a string type or V_ASN1_SEQUENCE
};

struct CertificateOptions {
  std::string commonName = "Test";               // empty: no common name
  std::string organization = "QerlinUI tests";   // empty: no organization
  std::vector<NameAttribute> subjectAttributes;  // after the organization and common name
  std::vector<std::string> dnsNames;             // subjectAltName DNS entries
  std::vector<std::string> ipAddresses;          // subjectAltName IP entries
  // Further extensions as OpenSSL's configuration writes them: {"certificatePolicies",
  // "critical,1.2.3.4"}, {"issuerAltName", "email:ca@example.pl"}, {"1.3.6.1.5.5.7.1.3",
  // "DER:30:00"}.
  std::vector<std::pair<std::string, std::string>> extensions;
  bool isCa = false;
  std::chrono::seconds notBeforeOffset{-3600};           // relative to now
  std::chrono::seconds notAfterOffset{365 * 24 * 3600};  // relative to now
  std::optional<std::chrono::sys_seconds> notBefore;     // instead of the offset
  std::optional<std::chrono::sys_seconds> notAfter;      // instead of the offset
  int rsaBits = 2048;
  std::string keyAlgorithm = "RSA";  // or "X25519" (a key that cannot sign; needs an issuer)
};

struct TestCertificate {
  platform::X509Ptr certificate;
  platform::EvpPkeyPtr key;

  std::string certificatePem() const;
  std::vector<uint8_t> certificateDer() const;
  std::string privateKeyPem() const;
  std::string publicKeyPem() const;  // SubjectPublicKeyInfo
  std::vector<uint8_t> publicKeyDer() const;
  // PKCS#12 with certificate and key (AES-256 / SHA-256 unless `legacy`: RC2-40 / 3DES / SHA-1,
  // as old Windows exports write it). `chain` adds issuer certificates.
  std::vector<uint8_t> pkcs12(const std::string& password, bool legacy = false,
                              const std::vector<const TestCertificate*>& chain = {}) const;
  // PKCS#12 holding only the certificate, no key.
  std::vector<uint8_t> pkcs12WithoutKey(const std::string& password) const;
  // PKCS#12 as a certificate store keeps it: the certificates in the clear (with
  // `friendlyName`, when not empty), the key encrypted under `password`.
  std::vector<uint8_t> pkcs12ForStore(const std::string& password,
                                      const std::string& friendlyName = {},
                                      const std::vector<const TestCertificate*>& chain = {}) const;
};

platform::EvpPkeyPtr MakeRsaKey(int bits = 2048);
// A self-signed CA.
TestCertificate MakeCa(const std::string& commonName = "QerlinUI Test CA");
// A certificate issued by `issuer` (self-signed when null).
TestCertificate IssueCertificate(const CertificateOptions& options, const TestCertificate* issuer);
// Signs the certificate again with `key` (after a test has changed it, or to break its
// signature by signing with a key that is not its issuer's).
void Resign(TestCertificate& certificate, EVP_PKEY* key);

// `key` in PEM's traditional form encrypted with single DES ("DEK-Info: DES-CBC"), as
// OpenSSL 1.0's `openssl rsa -des` wrote keys: a cipher of OpenSSL 3's legacy provider.
std::string DesEncryptedKeyPem(EVP_PKEY* key, const std::string& password);

void WriteText(const std::filesystem::path& path, const std::string& text);
void WriteBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);

}  // namespace qerlin::test
