#include "platform/libraries/library_init.h"

#include <curl/curl.h>
#include <libxml/globals.h>
#include <libxml/parser.h>
#include <libxml/xmlerror.h>
#include <openssl/ssl.h>
#include <xmlsec/crypto.h>
#include <xmlsec/xmlsec.h>

#include <mutex>
#include <stdexcept>

#include "platform/crypto/xmlsec.h"

namespace qerlin::platform {

namespace {

extern "C" void DiscardXmlMessage(void* /*context*/, const char* /*format*/, ...) {}

// While it lives, libxml2's messages of this thread go nowhere; the thread's own handlers come
// back at its end. xmlsec's start starts libxml2's HTTP and FTP input, which reads http_proxy and
// ftp_proxy and reports a value it cannot use (http_proxy=ftp://…) through those handlers, whose
// default prints on the host's stderr. That input is never used: a signature's references stay
// inside its own document.
class QuietXmlMessages {
 public:
  QuietXmlMessages()
      : genericContext_(xmlGenericErrorContext),
        generic_(xmlGenericError),
        structuredContext_(xmlStructuredErrorContext),
        structured_(xmlStructuredError) {
    xmlSetGenericErrorFunc(nullptr, DiscardXmlMessage);
    xmlSetStructuredErrorFunc(nullptr, nullptr);
  }
  ~QuietXmlMessages() {
    xmlSetStructuredErrorFunc(structuredContext_, structured_);
    xmlSetGenericErrorFunc(genericContext_, generic_);
  }
  QuietXmlMessages(const QuietXmlMessages&) = delete;
  QuietXmlMessages& operator=(const QuietXmlMessages&) = delete;

 private:
  void* genericContext_;
  xmlGenericErrorFunc generic_;
  void* structuredContext_;
  xmlStructuredErrorFunc structured_;
};

void StartXmlSec() {
  const QuietXmlMessages quiet;
  if (xmlSecInit() < 0) throw std::runtime_error("xmlsec initialisation failed");
  if (xmlSecCheckVersion() != 1) throw std::runtime_error("xmlsec version mismatch");
  if (xmlSecCryptoAppInit(nullptr) < 0) throw std::runtime_error("xmlsec crypto init failed");
  if (xmlSecCryptoInit() < 0) throw std::runtime_error("xmlsec crypto backend init failed");
}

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

  StartXmlSec();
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
