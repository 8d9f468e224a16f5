/*
 * Reads a session's key, key pass, certificate X.509 data and authorizing-data document under one
 * hold of EngineLock, so no other lock holder changes the holders between the reads.
 */
#include "engine/session_credentials.h"

#include <mutex>

#include "credentials/credentials.h"
#include "credentials/engine_lock.h"
#include "header/auth_data_document.h"

namespace qerlin {

SessionCredentials TakeSessionCredentials(bool testMode) {
  std::lock_guard guard(EngineLock());
  SessionCredentials credentials;
  TMainPublicKey& keys = MainPublicKey();
  credentials.PublicKey = keys.GetKey(testMode);
  credentials.PublicKeyPass = keys.KeyPass();
  credentials.X509KeyData = MainCert().GetX509KeyData();
  credentials.AuthDataDocument = GetDaneAutoryzujaceXML();
  return credentials;
}

}  // namespace qerlin
