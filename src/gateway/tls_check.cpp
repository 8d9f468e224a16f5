/*
 * Turns a bit set of certificate problems into reason text and decides, for one request, whether
 * the server's certificate is accepted. The check tries the kind's trusted store first and, when
 * that store leaves out the system stores, tries again with them added. On refusal the reason text
 * is kept for the failed request, and a message box is posted to the host unless the request's
 * cancel flag is set. callback() wraps check() in a lambda that captures this, so the object must
 * outlive the request.
 */
#include "gateway/tls_check.h"

#include "platform/loop/message_box.h"

namespace qerlin {

namespace {

// Indexed by bit position: bit 0 gives the first text and bit 11 the last; higher bits have no
// text and are skipped by CertProblemText.
constexpr const char* kProblemTexts[] = {
    "Bad Data",          "Revoked",           "Not yet valid",   "Expiried",
    "Invalid signature", "Unknown CA",        "CA unauthorized", "CRL not verified",
    "OCSP not verified", "Identity mismatch", "No key usage",    "Blocked",
};

// This text is both shown in the message box and kept as refusal_.
std::string RefusalText(const std::string& reasons, const std::string& host) {
  return "Wystąpił problem \"" + reasons + "\" z certyfikatem strony " + host + ".";
}

}  // namespace

// For example, problems 0b101 gives "Bad Data, Not yet valid"; zero gives an empty string.
std::string CertProblemText(uint32_t problems) {
  std::string text;
  for (size_t bit = 0; bit < std::size(kProblemTexts); ++bit) {
    if (!(problems & (1u << bit))) continue;
    if (!text.empty()) text += ", ";
    text += kProblemTexts[bit];
  }
  return text;
}

platform::PeerCheck ServerCertificateCheck::callback() {
  return [this](const platform::PeerCertificateChain& peer, const std::string& host) {
    return check(peer, host);
  };
}

bool ServerCertificateCheck::check(const platform::PeerCertificateChain& peer,
                                   const std::string& host) {
  // The system-store flag is read at every check; the trusted certificates are built once.
  auto first = UseSystemCertificates(kind_) ? TrustedStoreWithSystem(kind_) : TrustedStore(kind_);
  // A certificate refused by a store without the system stores gets a second check with them
  // added; only the problems of that second check are reported.
  uint32_t problems = platform::CheckServerCertificate(peer, *first, host);
  if (problems != 0 && !first->usesSystemStores())
    problems = platform::CheckServerCertificate(peer, *TrustedStoreWithSystem(kind_), host);
  if (problems == 0) return true;

  // The reason is kept even for a cancelled request; only the message box is skipped.
  refusal_ = RefusalText(CertProblemText(problems), host);
  if (cancel_ == nullptr || !cancel_->load())
    platform::PostMessageBoxToHost({refusal_, "UWAGA!", platform::MessageBoxIcon::Error});
  return false;
}

}  // namespace qerlin
