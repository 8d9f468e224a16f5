#include "platform/library_init.h"

#include <curl/curl.h>
#include <libxml/parser.h>
#include <openssl/provider.h>
#include <openssl/ssl.h>
#include <xmlsec/crypto.h>
#include <xmlsec/xmlsec.h>

#include <mutex>
#include <stdexcept>

#include "platform/xmlsec.h"

namespace qerlin::platform {

namespace {

void InitialiseOnce() {
  OPENSSL_init_ssl(0, nullptr);
  // Old PFX files use RC2/3DES, which OpenSSL 3 keeps in its legacy provider; loading it
  // explicitly means loading the default one explicitly too.
  // The providers stay loaded for the life of the process.
  static OSSL_PROVIDER* legacy = OSSL_PROVIDER_load(nullptr, "legacy");
  static OSSL_PROVIDER* standard = OSSL_PROVIDER_load(nullptr, "default");
  if (standard == nullptr) throw std::runtime_error("OpenSSL default provider unavailable");
  (void)legacy;  // absent on a system without it: old PFX files then fail to load

  xmlInitParser();

  if (xmlSecInit() < 0) throw std::runtime_error("xmlsec initialisation failed");
  if (xmlSecCheckVersion() != 1) throw std::runtime_error("xmlsec version mismatch");
  if (xmlSecCryptoAppInit(nullptr) < 0) throw std::runtime_error("xmlsec crypto init failed");
  if (xmlSecCryptoInit() < 0) throw std::runtime_error("xmlsec crypto backend init failed");
  InstallXmlSecErrorRecorder();  // a process-wide pointer: set before any thread uses xmlsec

  if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
    throw std::runtime_error("libcurl initialisation failed");
}

}  // namespace

void EnsureLibrariesInitialised() {
  static std::once_flag once;
  std::call_once(once, InitialiseOnce);
}

}  // namespace qerlin::platform
