#include "platform/library_init.h"

#include <curl/curl.h>
#include <libxml/parser.h>
#include <openssl/provider.h>
#include <openssl/ssl.h>
#include <xmlsec/crypto.h>
#include <xmlsec/xmlsec.h>

#include <cstdlib>
#include <mutex>
#include <stdexcept>

namespace qerlin::platform {

namespace {

OSSL_PROVIDER* legacyProvider = nullptr;
OSSL_PROVIDER* defaultProvider = nullptr;

// OpenSSL's own clean-up leaves explicitly loaded providers alone; unloading them at exit (before
// that clean-up, which was registered earlier) keeps leak checkers quiet.
void UnloadProviders() {
  if (legacyProvider) OSSL_PROVIDER_unload(legacyProvider);
  if (defaultProvider) OSSL_PROVIDER_unload(defaultProvider);
  legacyProvider = defaultProvider = nullptr;
}

void InitialiseOnce() {
  OPENSSL_init_ssl(0, nullptr);
  // Old PFX files use RC2/3DES, which OpenSSL 3 keeps in its legacy provider; loading it
  // explicitly means loading the default one explicitly too.
  legacyProvider = OSSL_PROVIDER_load(nullptr, "legacy");
  defaultProvider = OSSL_PROVIDER_load(nullptr, "default");
  std::atexit(UnloadProviders);

  xmlInitParser();

  if (xmlSecInit() < 0) throw std::runtime_error("xmlsec initialisation failed");
  if (xmlSecCheckVersion() != 1) throw std::runtime_error("xmlsec version mismatch");
  if (xmlSecCryptoAppInit(nullptr) < 0) throw std::runtime_error("xmlsec crypto init failed");
  if (xmlSecCryptoInit() < 0) throw std::runtime_error("xmlsec crypto backend init failed");

  if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
    throw std::runtime_error("libcurl initialisation failed");
}

}  // namespace

void EnsureLibrariesInitialised() {
  static std::once_flag once;
  std::call_once(once, InitialiseOnce);
}

}  // namespace qerlin::platform
