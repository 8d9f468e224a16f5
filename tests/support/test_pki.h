// Key pairs and certificates made by the tests themselves: a test CA, leaf certificates for
// signing or for TLS servers, and their PEM, DER and PKCS#12 forms.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/crypto.h"

namespace qerlin::test {

struct CertificateOptions {
  std::string commonName = "Test";
  std::string organization = "QerlinUI tests";
  std::vector<std::string> dnsNames;     // subjectAltName DNS entries
  std::vector<std::string> ipAddresses;  // subjectAltName IP entries
  bool isCa = false;
  std::chrono::seconds notBeforeOffset{-3600};           // relative to now
  std::chrono::seconds notAfterOffset{365 * 24 * 3600};  // relative to now
  int rsaBits = 2048;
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
};

platform::EvpPkeyPtr MakeRsaKey(int bits = 2048);
// A self-signed CA.
TestCertificate MakeCa(const std::string& commonName = "QerlinUI Test CA");
// A certificate issued by `issuer` (self-signed when null).
TestCertificate IssueCertificate(const CertificateOptions& options, const TestCertificate* issuer);

void WriteText(const std::filesystem::path& path, const std::string& text);
void WriteBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);

}  // namespace qerlin::test
