// Verification of a TLS server's certificate against a chosen set of trusted certificates:
// the OpenSSL side of the engine's certificate checks.
#pragma once

#include <openssl/x509.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qerlin::platform {

// Reasons why a certificate was found invalid, one bit each, in this order.
enum CertProblem : uint32_t {
  kCertBadData = 1u << 0,
  kCertRevoked = 1u << 1,
  kCertNotYetValid = 1u << 2,
  kCertExpired = 1u << 3,
  kCertInvalidSignature = 1u << 4,
  kCertUnknownCa = 1u << 5,
  kCertCaUnauthorized = 1u << 6,
  kCertCrlNotVerified = 1u << 7,
  kCertOcspNotVerified = 1u << 8,
  kCertIdentityMismatch = 1u << 9,
  kCertNoKeyUsage = 1u << 10,
  kCertBlocked = 1u << 11,
};

// What the server presented in the handshake: its own certificate and the further
// certificates it sent (used only as helpers to build the path to a trusted certificate).
// Valid only while the check that received it runs.
struct PeerCertificateChain {
  X509* leaf = nullptr;
  STACK_OF(X509) * sent = nullptr;
};

// An immutable set of trusted certificates, optionally joined by the system's certificate
// stores (OpenSSL's default verify paths). Safe to use from several threads at once.
class TrustedCertificates {
 public:
  // Every certificate of every PEM text; texts without certificates add nothing.
  static std::shared_ptr<const TrustedCertificates> FromPem(
      const std::vector<std::string>& pemTexts, bool systemStores);
  ~TrustedCertificates();
  TrustedCertificates(const TrustedCertificates&) = delete;
  TrustedCertificates& operator=(const TrustedCertificates&) = delete;

  size_t certificateCount() const { return count_; }
  bool usesSystemStores() const { return system_; }
  X509_STORE* store() const { return store_; }

 private:
  TrustedCertificates() = default;
  X509_STORE* store_ = nullptr;
  size_t count_ = 0;
  bool system_ = false;
};

// Checks `peer` as the certificate of the TLS server `host` (a DNS name or an IP address) at
// the current time: a path to a trusted certificate (a trusted leaf or intermediate suffices),
// every certificate of the path within its validity period (the trusted ones too), signatures,
// the server purpose and the host name. 0 when valid, else the CertProblem bits found.
uint32_t CheckServerCertificate(const PeerCertificateChain& peer,
                                const TrustedCertificates& trusted, const std::string& host);

}  // namespace qerlin::platform
