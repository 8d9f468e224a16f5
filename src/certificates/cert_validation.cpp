/*
 * Turns OpenSSL chain verification into a CertificateValidity, and turns that validity into
 * display text. CertificateTrust gathers trust once. The default verify paths and the "Root"
 * stores go into an X509_STORE, and the "CA" stores go into an intermediates stack. Validate
 * verifies one certificate with a callback that records every error instead of stopping at the
 * first. It maps each error through kVerifyErrorMeanings, ORs the reasons together and picks one
 * result by precedence. ValidityMarks renders the result and reasons as the suffix and marks that
 * end a display name.
 */
#include "certificates/cert_validation.h"

#include <openssl/err.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <vector>

namespace qerlin {

namespace {

using V = TSBCertificateValidity;

// Entries with reason 0 set only the result. MeaningOfVerifyError treats an error absent from this
// table as invalid with no reason bit.
constexpr VerifyErrorMeaning kVerifyErrorMeanings[] = {
    {X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT, V::cvSelfSigned, 0},
    {X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN, V::cvChainUnvalidated, vrUnknownCA},
    {X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT, V::cvChainUnvalidated, vrUnknownCA},
    {X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY, V::cvChainUnvalidated, vrUnknownCA},
    {X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE, V::cvChainUnvalidated, vrUnknownCA},
    {X509_V_ERR_CERT_UNTRUSTED, V::cvChainUnvalidated, vrUnknownCA},
    {X509_V_ERR_CERT_NOT_YET_VALID, V::cvInvalid, vrNotYetValid},
    {X509_V_ERR_CERT_HAS_EXPIRED, V::cvInvalid, vrExpired},
    {X509_V_ERR_CERT_SIGNATURE_FAILURE, V::cvInvalid, vrInvalidSignature},
    {X509_V_ERR_UNABLE_TO_DECRYPT_CERT_SIGNATURE, V::cvInvalid, vrInvalidSignature},
    {X509_V_ERR_INVALID_CA, V::cvInvalid, vrCAUnauthorized},
    {X509_V_ERR_KEYUSAGE_NO_CERTSIGN, V::cvInvalid, vrCAUnauthorized},
    {X509_V_ERR_PATH_LENGTH_EXCEEDED, V::cvInvalid, vrCAUnauthorized},
    {X509_V_ERR_INVALID_NON_CA, V::cvInvalid, vrCAUnauthorized},
    {X509_V_ERR_ERROR_IN_CERT_NOT_BEFORE_FIELD, V::cvInvalid, vrBadData},
    {X509_V_ERR_ERROR_IN_CERT_NOT_AFTER_FIELD, V::cvInvalid, vrBadData},
    {X509_V_ERR_UNABLE_TO_DECODE_ISSUER_PUBLIC_KEY, V::cvInvalid, vrBadData},
    {X509_V_ERR_INVALID_EXTENSION, V::cvInvalid, vrBadData},
    {X509_V_ERR_UNHANDLED_CRITICAL_EXTENSION, V::cvInvalid, vrBadData},
    {X509_V_ERR_CERT_REVOKED, V::cvInvalid, vrRevoked},
    {X509_V_ERR_CERT_REJECTED, V::cvInvalid, vrBlocked},
    {X509_V_ERR_INVALID_PURPOSE, V::cvInvalid, vrNoKeyUsage},
    {X509_V_ERR_HOSTNAME_MISMATCH, V::cvInvalid, vrIdentityMismatch},
    {X509_V_ERR_EMAIL_MISMATCH, V::cvInvalid, vrIdentityMismatch},
    {X509_V_ERR_IP_ADDRESS_MISMATCH, V::cvInvalid, vrIdentityMismatch},
};

struct ValidityText {
  TSBCertificateValidity result;
  const char* suffix;
};
constexpr ValidityText kSuffixes[] = {
    {V::cvOk, ""},
    {V::cvSelfSigned, " >>>(SelfSigned - podpis własny)"},
    {V::cvInvalid, " >>>(Invalid - nieważny)"},
    {V::cvStorageError, " >>>(Storage error - błąd przechowywania)"},
    {V::cvChainUnvalidated, " >>>(Chain unvalidated - niewłaściwy łańcuch)"},
};

// In bit order.
constexpr const char* kReasonMarks[] = {
    "[BadData - Błąd danych]",
    "[Revoked - Odwołany]",
    "[NotYetValid - Jeszcze nie jest ważny]",
    "[Expired - Przedawniony]",
    "[InvalidSignature - ValidityReason]",
    "[UnknownCA - Nieznany dostawca certyfikatu]",
    "[CAUnauthorized - Nieautoryzowany dostawca certyfikatu]",
    "[CRLNotVerified - Ważność podpisu CRL nie może by sprawdzona]",
    "[OCSPNotVerified - Brak odpowiedzi lub potwierdzenia OCSP]",
    "[IdentityMismatch - Niedopasowanie tożsamości]",
    "[NoKeyUsage - Brak klucza]",
    "[Blocked - Zablokowany]",
};

// Every error the verification meets; the verification goes on past each one, so that all of
// a certificate's faults are seen.
struct VerifyErrors {
  std::vector<int> errors;
};

// Returning 1 on a failure tells OpenSSL to carry on, so one X509_verify_cert call reports every
// fault, for example both an expired leaf and an unknown issuer. Errors go into the VerifyErrors
// reached through the context's app data. Without that data they are dropped, but verification
// still continues.
int CollectError(int ok, X509_STORE_CTX* ctx) {
  if (ok == 1) return 1;
  auto* collected = static_cast<VerifyErrors*>(X509_STORE_CTX_get_app_data(ctx));
  if (collected) collected->errors.push_back(X509_STORE_CTX_get_error(ctx));
  return 1;
}

// Adds one system store's certificates either to `trusted` (when non-null) or, with an extra
// reference each, to `untrusted`. The callers pass exactly one of the two. A store that cannot be
// opened adds nothing.
void AddStoreCertificates(const CertStoreRoots& roots, TSBStorageAccessType access,
                          const char* name, X509_STORE* trusted, STACK_OF(X509) * untrusted) {
  const std::optional<std::vector<StoreCertificateRef>> certificates =
      OpenCertStore(roots, TSBStorageType::stSystem, access, name);
  if (!certificates) return;
  for (const StoreCertificateRef& certificate : *certificates) {
    if (trusted) {
      X509_STORE_add_cert(trusted, certificate->certificate());  // takes its own reference
      continue;
    }
    // The stack keeps the pointer past the store entry, so it takes its own reference. When the
    // push fails, that reference is given back at once.
    X509_up_ref(certificate->certificate());
    if (sk_X509_push(untrusted, certificate->certificate()) <= 0)
      X509_free(certificate->certificate());
  }
}

// Frees only the stack. The stack that sk_X509_dup makes in Validate shares its certificate
// pointers with intermediates_ and `companions`, which keep ownership.
struct ShallowStackFree {
  void operator()(STACK_OF(X509) * stack) const { sk_X509_free(stack); }
};

}  // namespace

std::span<const VerifyErrorMeaning> VerifyErrorMeanings() { return kVerifyErrorMeanings; }

// Linear search in which the first match wins. Any other code yields cvInvalid with reason 0, so
// it changes the result but adds no mark.
VerifyErrorMeaning MeaningOfVerifyError(int error) {
  for (const VerifyErrorMeaning& meaning : kVerifyErrorMeanings)
    if (meaning.error == error) return meaning;
  return {error, V::cvInvalid, 0};
}

CertificateTrust::CertificateTrust(const CertStoreRoots& roots)
    : store_(X509_STORE_new()), intermediates_(sk_X509_new_null()) {
  if (!store_ || !intermediates_) throw platform::CryptoError("out of memory");
  // The default paths are loaded first, then the user's stores, then the machine's. All of them
  // end up in the one store and the one stack.
  X509_STORE_set_default_paths(store_.get());
  for (TSBStorageAccessType access :
       {TSBStorageAccessType::atCurrentUser, TSBStorageAccessType::atLocalMachine}) {
    AddStoreCertificates(roots, access, "Root", store_.get(), nullptr);
    AddStoreCertificates(roots, access, "CA", nullptr, intermediates_.get());
  }
  ERR_clear_error();  // a certificate in two trusted stores is reported as a duplicate
}

CertificateValidity CertificateTrust::Validate(X509* certificate, STACK_OF(X509) * companions,
                                               std::chrono::sys_seconds at) const {
  // Starts from a copy of the intermediates' pointers, so the file's companions can be added
  // without touching the shared member.
  std::unique_ptr<STACK_OF(X509), ShallowStackFree> untrusted(sk_X509_dup(intermediates_.get()));
  platform::Handle<X509_STORE_CTX, X509_STORE_CTX_free> ctx(X509_STORE_CTX_new());
  if (!untrusted || !ctx) throw platform::CryptoError("out of memory");
  for (int i = 0; i < sk_X509_num(companions); ++i)
    sk_X509_push(untrusted.get(), sk_X509_value(companions, i));

  VerifyErrors collected;
  if (X509_STORE_CTX_init(ctx.get(), store_.get(), certificate, untrusted.get()) != 1)
    throw platform::CryptoError(platform::TakeOpenSslErrors("certificate verification"));
  // The callback finds `collected` through the app data, so both are set on the initialised
  // context before X509_verify_cert runs.
  X509_STORE_CTX_set_app_data(ctx.get(), &collected);
  X509_STORE_CTX_set_verify_cb(ctx.get(), CollectError);
  // Validity dates are judged at `at` (seconds since the Unix epoch) rather than at the current
  // clock.
  X509_VERIFY_PARAM_set_time(X509_STORE_CTX_get0_param(ctx.get()),
                             static_cast<time_t>(at.time_since_epoch().count()));
  const int verified = X509_verify_cert(ctx.get());
  // A failure that never passed through the callback still leaves its code in the context.
  // Recording it keeps a failed verification from coming out as cvOk.
  if (verified != 1 && collected.errors.empty())
    collected.errors.push_back(X509_STORE_CTX_get_error(ctx.get()));
  // Empties OpenSSL's per-thread error queue, so this verification's entries are not picked up by
  // a later, unrelated error report.
  ERR_clear_error();

  CertificateValidity validity;
  bool selfSigned = false, invalid = false, unvalidated = false;
  // Example: a self-signed leaf that has also expired yields
  // X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT and X509_V_ERR_CERT_HAS_EXPIRED. The reasons become
  // vrExpired (8) and the result is cvSelfSigned, which outranks invalid. With no errors the
  // result stays cvOk with reasons 0.
  for (int error : collected.errors) {
    const VerifyErrorMeaning meaning = MeaningOfVerifyError(error);
    validity.reasons |= meaning.reason;
    selfSigned |= meaning.result == V::cvSelfSigned;
    invalid |= meaning.result == V::cvInvalid;
    unvalidated |= meaning.result == V::cvChainUnvalidated;
  }
  if (selfSigned) validity.result = V::cvSelfSigned;
  else if (invalid) validity.result = V::cvInvalid;
  else if (unvalidated) validity.result = V::cvChainUnvalidated;
  return validity;
}

// Example: cvInvalid with reasons 40 (bits 3 and 5) gives the invalid suffix, then the Expired
// mark, then the UnknownCA mark. Bits above 11 are ignored.
std::string ValidityMarks(const CertificateValidity& validity) {
  std::string marks;
  for (const ValidityText& text : kSuffixes)
    if (text.result == validity.result) marks = text.suffix;
  for (size_t bit = 0; bit < std::size(kReasonMarks); ++bit)
    if (validity.reasons & (1u << bit)) marks += kReasonMarks[bit];
  return marks;
}

}  // namespace qerlin
