// Validity of a store certificate: OpenSSL's chain verification against the system's roots and
// the trusted stores, read as a validity result with a set of reasons, and the marks that show
// them in a certificate's display name.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string>

#include "certificates/cert_store.h"
#include "platform/crypto/crypto.h"

namespace qerlin {

enum class TSBCertificateValidity : uint8_t {
  cvOk = 0,
  cvSelfSigned = 1,
  cvInvalid = 2,
  cvStorageError = 3,
  cvChainUnvalidated = 4,
};

// The reasons, one bit each (bit 0 to bit 11).
enum TSBCertificateValidityReason : uint16_t {
  vrBadData = 1u << 0,
  vrRevoked = 1u << 1,
  vrNotYetValid = 1u << 2,
  vrExpired = 1u << 3,
  vrInvalidSignature = 1u << 4,
  vrUnknownCA = 1u << 5,
  vrCAUnauthorized = 1u << 6,
  vrCRLNotVerified = 1u << 7,
  vrOCSPNotVerified = 1u << 8,
  vrIdentityMismatch = 1u << 9,
  vrNoKeyUsage = 1u << 10,
  vrBlocked = 1u << 11,
};
using TSBCertificateValidityReasons = uint16_t;

struct CertificateValidity {
  TSBCertificateValidity result = TSBCertificateValidity::cvOk;
  TSBCertificateValidityReasons reasons = 0;
  bool operator==(const CertificateValidity&) const = default;
};

// What one verification error of OpenSSL means here. Errors of one certificate combine: the
// reasons add up, and the result is self-signed when the certificate itself is an untrusted
// self-signed one, else invalid when any error makes it invalid, else chain unvalidated.
struct VerifyErrorMeaning {
  int error;  // X509_V_ERR_...
  TSBCertificateValidity result;
  TSBCertificateValidityReasons reason;
};
std::span<const VerifyErrorMeaning> VerifyErrorMeanings();
// The meaning of `error`; an error the table does not name makes the certificate invalid.
VerifyErrorMeaning MeaningOfVerifyError(int error);

// The certificates a validation trusts: OpenSSL's default verify paths, the "Root" stores
// (trusted) and the "CA" stores (intermediates) of the user's and the machine's roots.
// Immutable once made; one object serves every thread.
class CertificateTrust {
 public:
  explicit CertificateTrust(const CertStoreRoots& roots);

  // Verifies `certificate` as of `at`, without revocation checks; `companions` are further
  // possible issuers (the certificate's own file).
  CertificateValidity Validate(X509* certificate, STACK_OF(X509) * companions,
                               std::chrono::sys_seconds at) const;

 private:
  platform::X509StorePtr store_;
  platform::X509StackPtr intermediates_;
};

// The validity suffix and the reason marks, in bit order, as a display name ends with them.
std::string ValidityMarks(const CertificateValidity& validity);

}  // namespace qerlin
