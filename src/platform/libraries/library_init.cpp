#include "platform/libraries/library_init.h"

#include <curl/curl.h>
#include <libxml/parser.h>
#include <openssl/provider.h>
#include <openssl/ssl.h>
#include <xmlsec/crypto.h>
#include <xmlsec/xmlsec.h>

#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <utility>

#include "platform/crypto/xmlsec.h"

namespace qerlin::platform {

namespace {

OSSL_PROVIDER* g_legacy = nullptr;
OSSL_PROVIDER* g_default = nullptr;

void ReleaseProviders() {
  // Only our references go; anything still using a provider keeps it.
  if (g_legacy) OSSL_PROVIDER_unload(std::exchange(g_legacy, nullptr));
  if (g_default) OSSL_PROVIDER_unload(std::exchange(g_default, nullptr));
}

void InitialiseOnce() {
  OPENSSL_init_ssl(0, nullptr);
  // Old PFX files use RC2/3DES, which OpenSSL 3 keeps in its legacy provider; loading it
  // explicitly means loading the default one explicitly too.
  g_legacy = OSSL_PROVIDER_load(nullptr, "legacy");
  g_default = OSSL_PROVIDER_load(nullptr, "default");
  if (g_default == nullptr) throw std::runtime_error("OpenSSL default provider unavailable");
  // Registered after OpenSSL's own exit handler, so it runs first: OpenSSL's clean-up then
  // finds no provider of ours still held, and frees all it made for them.
  std::atexit(ReleaseProviders);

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
