// What a session takes from the credential holders once, on the host thread, when it starts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "certificates/key_data.h"

namespace qerlin {

struct SessionCredentials {
  IPublicKeyValue PublicKey;  // GetKey of the session's mode
  std::string PublicKeyPass;
  IElXMLKeyInfoX509Data
      X509KeyData;  // null when no certificate (or it failed to load: last error set)
  std::vector<uint8_t> AuthDataDocument;  // GetDaneAutoryzujaceXML bytes; empty in certificate mode
};

// Takes EngineLock itself. Throws (std::exception) only when the XML layer fails while it builds
// the authorizing-data document (out of memory); every credential failure is reported through
// the last error and a null or empty member instead. PublicKeyPass is a secret: the session
// wipes its copy (platform::SecureWipe) when it is done with it.
SessionCredentials TakeSessionCredentials(bool testMode);

}  // namespace qerlin
