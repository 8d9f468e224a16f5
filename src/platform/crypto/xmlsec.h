// Owners for xmlsec handles, an xmlsec key made from an OpenSSL key, and the errors xmlsec
// reports on the calling thread.
#pragma once

#include <openssl/evp.h>
#include <xmlsec/keys.h>
#include <xmlsec/keysmngr.h>
#include <xmlsec/xmldsig.h>
#include <xmlsec/xmlsec.h>

#include <memory>
#include <string>

#include "platform/handle.h"

namespace qerlin::platform {

using XmlSecDSigCtxPtr = Handle<xmlSecDSigCtx, xmlSecDSigCtxDestroy>;
using XmlSecKeyPtr = Handle<xmlSecKey, xmlSecKeyDestroy>;
using XmlSecKeysMngrPtr = Handle<xmlSecKeysMngr, xmlSecKeysMngrDestroy>;

// An xmlsec key over `key`. The xmlsec key takes a reference of its own, so one OpenSSL key
// can back any number of xmlsec keys on any number of threads. Throws on failure.
XmlSecKeyPtr XmlSecKeyFromEvp(EVP_PKEY* key);

// Routes xmlsec's error reports (a process-wide callback) to the capture of the reporting
// thread; called once by the library initialisation.
void InstallXmlSecErrorRecorder();

// Collects the errors xmlsec reports on the calling thread while the object lives.
class XmlSecErrorCapture {
 public:
  XmlSecErrorCapture();
  ~XmlSecErrorCapture();
  XmlSecErrorCapture(const XmlSecErrorCapture&) = delete;
  XmlSecErrorCapture& operator=(const XmlSecErrorCapture&) = delete;

  // The first error reported since construction, or `fallback` when there was none.
  std::string text(const std::string& fallback) const;

 private:
  XmlSecErrorCapture* outer_;
  std::string outerFirst_;
};

}  // namespace qerlin::platform
