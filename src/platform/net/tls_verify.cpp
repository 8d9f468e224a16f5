/*
 * Builds OpenSSL trust stores from PEM texts and checks a server's chain against one.
 * CheckServerCertificate runs X509_verify_cert with a callback that accepts every error. Each
 * failure is mapped by ProblemOf to a CertProblem bit and OR-ed into a local word reached through
 * an ex-data slot of the store context. So one call returns every reason found instead of only the
 * first.
 */
#include "platform/net/tls_verify.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <stdexcept>

#include "platform/crypto/crypto.h"

namespace qerlin::platform {

namespace {

using StoreCtxPtr = platform::Handle<X509_STORE_CTX, X509_STORE_CTX_free>;

// Reads certificates one after another until the first read fails; each counts only when
// X509_STORE_add_cert returns 1, and X509Ptr drops the loop's own reference while the store keeps
// its own. A text with no certificate returns 0.
size_t AddPemCertificates(X509_STORE* store, const std::string& pem) {
  BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) return 0;
  size_t added = 0;
  while (X509Ptr cert{PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)}) {
    if (X509_STORE_add_cert(store, cert.get()) == 1) ++added;
  }
  ERR_clear_error();  // the end of the text reads as an error
  return added;
}

// Any verify code not listed here falls to kCertBadData, so a failure the callback sees always
// leaves at least one bit.
uint32_t ProblemOf(int error) {
  switch (error) {
    case X509_V_OK:
      return 0;
    case X509_V_ERR_CERT_REVOKED:
      return kCertRevoked;
    case X509_V_ERR_CERT_NOT_YET_VALID:
    case X509_V_ERR_CRL_NOT_YET_VALID:
      return kCertNotYetValid;
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_CRL_HAS_EXPIRED:
      return kCertExpired;
    case X509_V_ERR_CERT_SIGNATURE_FAILURE:
    case X509_V_ERR_UNABLE_TO_DECRYPT_CERT_SIGNATURE:
    case X509_V_ERR_UNABLE_TO_DECODE_ISSUER_PUBLIC_KEY:
      return kCertInvalidSignature;
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
      return kCertUnknownCa;
    case X509_V_ERR_INVALID_CA:
    case X509_V_ERR_PATH_LENGTH_EXCEEDED:
    case X509_V_ERR_INVALID_NON_CA:
      return kCertCaUnauthorized;
    case X509_V_ERR_UNABLE_TO_GET_CRL:
    case X509_V_ERR_CRL_SIGNATURE_FAILURE:
      return kCertCrlNotVerified;
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
    case X509_V_ERR_EMAIL_MISMATCH:
      return kCertIdentityMismatch;
    case X509_V_ERR_INVALID_PURPOSE:
    case X509_V_ERR_KEYUSAGE_NO_CERTSIGN:
    case X509_V_ERR_KEYUSAGE_NO_DIGITAL_SIGNATURE:
      return kCertNoKeyUsage;
    case X509_V_ERR_CERT_REJECTED:
    case X509_V_ERR_CERT_UNTRUSTED:
      return kCertBlocked;
    default:
      return kCertBadData;
  }
}

// Index of the ex-data slot that carries the problem bits through the verify callback.
int ProblemSlot() {
  // Allocated once, on the first call, and the same index is used by every context afterwards.
  static const int slot = X509_STORE_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return slot;
}

// Notes every problem and lets the verification go on, so that all reasons are collected.
int CollectProblem(int ok, X509_STORE_CTX* ctx) {
  if (ok) return 1;
  auto* problems = static_cast<uint32_t*>(X509_STORE_CTX_get_ex_data(ctx, ProblemSlot()));
  // A context whose slot was never set yields null here; the error is then not recorded, but
  // verification still goes on.
  if (problems) *problems |= ProblemOf(X509_STORE_CTX_get_error(ctx));
  return 1;
}

// Strips the brackets of an IPv6 literal as written in a URL, so "[::1]" becomes "::1"; any other
// text, a lone "[" included, is returned unchanged.
std::string BareHost(const std::string& host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    return host.substr(1, host.size() - 2);
  return host;
}

}  // namespace

std::shared_ptr<const TrustedCertificates> TrustedCertificates::FromPem(
    const std::vector<std::string>& pemTexts, bool systemStores) {
  // Plain new because the constructor is private and make_shared cannot reach it.
  std::shared_ptr<TrustedCertificates> trusted(new TrustedCertificates);
  trusted->store_ = X509_STORE_new();
  if (!trusted->store_) throw CryptoError(TakeOpenSslErrors("X509_STORE_new failed"));
  for (const std::string& pem : pemTexts)
    trusted->count_ += AddPemCertificates(trusted->store_, pem);
  if (systemStores) {
    trusted->system_ = true;
    // Failing to load the default paths is not fatal: the queue is cleared, the store keeps only
    // the PEM certificates, and usesSystemStores still reports true.
    if (X509_STORE_set_default_paths(trusted->store_) != 1) ERR_clear_error();
  }
  return trusted;
}

TrustedCertificates::~TrustedCertificates() { X509_STORE_free(store_); }

uint32_t CheckServerCertificate(const PeerCertificateChain& peer,
                                const TrustedCertificates& trusted, const std::string& host) {
  if (!peer.leaf) return kCertBadData;
  StoreCtxPtr ctx(X509_STORE_CTX_new());
  // Without a usable context nothing can be checked, so the whole check reports bad data.
  if (!ctx || X509_STORE_CTX_init(ctx.get(), trusted.store(), peer.leaf, peer.sent) != 1) {
    ERR_clear_error();
    return kCertBadData;
  }
  uint32_t problems = 0;
  // The slot points at this local, which outlives X509_verify_cert below and is the only place the
  // callback writes.
  X509_STORE_CTX_set_ex_data(ctx.get(), ProblemSlot(), &problems);
  X509_STORE_CTX_set_verify_cb(ctx.get(), CollectProblem);
  X509_STORE_CTX_set_purpose(ctx.get(), X509_PURPOSE_SSL_SERVER);

  X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(ctx.get());
  // PARTIAL_CHAIN lets a path end at any certificate in the store rather than only a self-signed
  // root.
  X509_VERIFY_PARAM_set_flags(param, X509_V_FLAG_PARTIAL_CHAIN);
  // A wildcard must be a whole leftmost label: "*.example.org" can match, "w*.example.org" cannot.
  X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  const std::string name = BareHost(host);
  // An address literal is compared with the certificate's IP entries, a name with its DNS ones.
  if (X509_VERIFY_PARAM_set1_ip_asc(param, name.c_str()) != 1) {
    // Not an address literal: the parse error is cleared and the text is matched as a DNS name
    // instead.
    ERR_clear_error();
    X509_VERIFY_PARAM_set1_host(param, name.c_str(), name.size());
  }

  int verified = X509_verify_cert(ctx.get());
  ERR_clear_error();
  // Because the callback accepts every error, X509_verify_cert can return 1 with bits set; the
  // bits decide, and a failure that left none is still reported as kCertBadData, so 0 means only
  // that the chain verified.
  if (verified != 1 && problems == 0) problems = kCertBadData;
  return problems;
}

}  // namespace qerlin::platform
