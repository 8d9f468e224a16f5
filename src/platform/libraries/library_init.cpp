#include "platform/libraries/library_init.h"

#include <curl/curl.h>
#include <libxml/parser.h>
#include <openssl/ssl.h>
#include <xmlsec/crypto.h>
#include <xmlsec/xmlsec.h>

#include <mutex>
#include <stdexcept>

#include "platform/crypto/xmlsec.h"

namespace qerlin::platform {

namespace {

void InitialiseOnce() {
  // The host's OpenSSL as it is: no provider is loaded into its contexts (old key files are read
  // in a context of the module's own: platform/crypto/key_files.h). Started by this call, it
  // registers no exit handler of its own: the process may begin to exit while this start-up
  // still runs on another thread, and a cleanup then would pull OpenSSL's locks from under it
  // (the process's end frees OpenSSL's memory as well; a host that started OpenSSL first keeps
  // its handler, which runs after the module's).
  if (OPENSSL_init_ssl(OPENSSL_INIT_NO_ATEXIT, nullptr) != 1)
    throw std::runtime_error("OpenSSL initialisation failed");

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

void ReleaseThreadLibraryState() { OPENSSL_thread_stop(); }

}  // namespace qerlin::platform
