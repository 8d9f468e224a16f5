// The server-certificate check of the connections to the gateway and to the storage service.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "gateway/tls_trust.h"
#include "platform/net/http_client.h"

namespace qerlin {

// The reason texts of the set problem bits, lowest bit first, joined by ", ".
std::string CertProblemText(uint32_t problems);

// The check of one request of a kind. A refused server is reported in a message box on the
// host thread (without waiting) and its reason text is kept for the failed request; a request
// cancelled meanwhile (its `cancel` flag set) reports nothing to the host.
class ServerCertificateCheck {
 public:
  explicit ServerCertificateCheck(TrustKind kind, const std::atomic<bool>* cancel = nullptr)
      : kind_(kind), cancel_(cancel) {}
  ServerCertificateCheck(const ServerCertificateCheck&) = delete;
  ServerCertificateCheck& operator=(const ServerCertificateCheck&) = delete;

  // The callback for the request; refers to this object, which must outlive the request.
  platform::PeerCheck callback();
  // Decides on one presented certificate.
  bool check(const platform::PeerCertificateChain& peer, const std::string& host);
  // The text of the last refusal; empty when none.
  const std::string& refusal() const { return refusal_; }

 private:
  TrustKind kind_;
  const std::atomic<bool>* cancel_;
  std::string refusal_;
};

}  // namespace qerlin
