/*
 * Turns OpenSSL keys into xmlsec keys and records xmlsec's error reports for each thread. The
 * process-wide callback writes into a thread-local record only while an XmlSecErrorCapture is
 * active on that thread, and keeps only the first report since that capture began. Captures nest:
 * each one saves the outer capture and its first error when constructed and restores both when
 * destroyed, so captures must end in reverse order on the thread that made them.
 */
#include "platform/crypto/xmlsec.h"

#include <xmlsec/crypto.h>
#include <xmlsec/errors.h>
#include <xmlsec/openssl/evp.h>

#include <stdexcept>

#include "platform/libraries/library_init.h"

namespace qerlin::platform {

namespace {

struct ThreadErrors {
  XmlSecErrorCapture* active = nullptr;
  std::string first;
};

thread_local ThreadErrors tErrors;

// Library messages may carry line breaks of their own; the text ends up in one message line.
std::string OneLine(const std::string& text) {
  std::string out;
  for (char c : text) {
    const bool space = c == ' ' || c == '\n' || c == '\r' || c == '\t';
    if (space && (out.empty() || out.back() == ' ')) continue;
    out += space ? ' ' : c;
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

void RecordError(const char* /*file*/, int /*line*/, const char* func, const char* errorObject,
                 const char* errorSubject, int reason, const char* msg) {
  // Reports are dropped when no capture is active, and every report after the first is dropped
  // too.
  if (tErrors.active == nullptr || !tErrors.first.empty()) return;
  std::string text;
  if (func) text += func;
  if (errorObject && *errorObject) text += std::string(text.empty() ? "" : ": ") + errorObject;
  if (errorSubject && *errorSubject) text += std::string(text.empty() ? "" : ": ") + errorSubject;
  const char* reasonText = nullptr;
  // The code table ends at a zero code. For example, func "f", object "k", reason text "x" and msg
  // "m" give "f: k: x (m)".
  for (xmlSecSize i = 0; xmlSecErrorsGetCode(i) != 0; ++i) {
    if (xmlSecErrorsGetCode(i) == reason) {
      reasonText = xmlSecErrorsGetMsg(i);
      break;
    }
  }
  if (reasonText && *reasonText) text += std::string(text.empty() ? "" : ": ") + reasonText;
  if (msg && *msg) text += std::string(text.empty() ? "" : " ") + "(" + msg + ")";
  tErrors.first = OneLine(text);
}

}  // namespace

void InstallXmlSecErrorRecorder() { xmlSecErrorsSetCallback(RecordError); }

XmlSecErrorCapture::XmlSecErrorCapture() : outer_(tErrors.active), outerFirst_(tErrors.first) {
  EnsureLibrariesInitialised();
  tErrors.active = this;
  tErrors.first.clear();
}

XmlSecErrorCapture::~XmlSecErrorCapture() {
  tErrors.active = outer_;
  tErrors.first = outerFirst_;
}

std::string XmlSecErrorCapture::text(const std::string& fallback) const {
  return tErrors.first.empty() ? fallback : tErrors.first;
}

XmlSecKeyPtr XmlSecKeyFromEvp(EVP_PKEY* key) {
  if (key == nullptr) throw std::invalid_argument("no private key");
  EnsureLibrariesInitialised();
  // The adopted reference goes to the xmlsec key data, so the caller keeps its own reference; the
  // extra reference is released when adopting fails.
  if (EVP_PKEY_up_ref(key) != 1) throw std::runtime_error("EVP_PKEY_up_ref failed");
  xmlSecKeyDataPtr data = xmlSecOpenSSLEvpKeyAdopt(key);
  if (data == nullptr) {
    EVP_PKEY_free(key);
    throw std::runtime_error("the key type is not supported for XML signatures");
  }
  XmlSecKeyPtr result(xmlSecKeyCreate());
  // Before xmlSecKeySetValue succeeds, `data` is not owned by the key, so it is destroyed here.
  if (!result || xmlSecKeySetValue(result.get(), data) < 0) {
    xmlSecKeyDataDestroy(data);
    throw std::runtime_error("xmlsec key creation failed");
  }
  return result;
}

}  // namespace qerlin::platform
