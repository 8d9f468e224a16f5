// The signing certificate with its private key, as the certificate holder hands it to the
// header signer. Immutable and shared: every session that holds a reference keeps it alive,
// whatever the holder does afterwards.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/crypto/crypto.h"

namespace qerlin {

class X509KeyData {
 public:
  X509KeyData(platform::X509Ptr certificate, platform::EvpPkeyPtr privateKey,
              platform::X509StackPtr chain = nullptr, std::string keyProblem = {})
      : certificate_(std::move(certificate)),
        privateKey_(std::move(privateKey)),
        chain_(std::move(chain)),
        keyProblem_(std::move(keyProblem)) {}

  X509* certificate() const { return certificate_.get(); }
  EVP_PKEY* privateKey() const { return privateKey_.get(); }  // null when the file had none
  STACK_OF(X509) * chain() const { return chain_.get(); }     // extra certificates, or null
  // Why there is no private key, when its store could not open it; empty otherwise.
  const std::string& keyProblem() const { return keyProblem_; }

 private:
  platform::X509Ptr certificate_;
  platform::EvpPkeyPtr privateKey_;
  platform::X509StackPtr chain_;
  std::string keyProblem_;
};

using IElXMLKeyInfoX509Data = std::shared_ptr<const X509KeyData>;

// The gateway's public key as bytes (a certificate or an RSA key), shared and immutable.
using IPublicKeyValue = std::shared_ptr<const std::vector<uint8_t>>;

}  // namespace qerlin
