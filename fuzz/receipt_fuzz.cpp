// The receipt builder over any receipt text: no fault, nothing loaded from outside, and a
// receipt document it builds is always well-formed XML (values go in as text, never as markup).
#include <libxml/parser.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "xml/receipt.h"
#include "xml/xml_layer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool started = [] {
    qerlin::xml::StartXmlLib(false);
    return true;
  }();
  (void)started;
  const std::string upo(reinterpret_cast<const char*>(data), size);
  std::string receipt, errText;
  if (!qerlin::xml::PrepareUpoXML("", upo, "", "", "", receipt, errText)) return 0;
  xmlDocPtr doc = xmlReadMemory(receipt.data(), static_cast<int>(receipt.size()), nullptr, "UTF-8",
                                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  if (doc == nullptr) std::abort();
  xmlFreeDoc(doc);
  return 0;
}
