#include "xml/xml_libraries.h"

#include <libexslt/exslt.h>
#include <libxml/xmlschemastypes.h>
#include <libxslt/xslt.h>
#include <libxslt/xsltutils.h>

#include <mutex>

#include "platform/libraries/library_init.h"
#include "xml/entity_loader.h"
#include "xml/error_sinks.h"

namespace qerlin::xml {

void EnsureXmlLibraries() {
  static std::once_flag once;
  std::call_once(once, [] {
    platform::EnsureLibrariesInitialised();  // xmlInitParser among them
    // libxml2 builds its table of built-in schema types on the first schema parse, without a
    // lock: two threads compiling their first schemas at once would both build it.
    xmlSchemaInitTypes();
    xsltInit();
    exsltRegisterAll();
    // libxslt keeps one handler for the whole process (libxml2 one per thread, which each
    // XmlWorkScope sets).
    xsltSetGenericErrorFunc(nullptr, XmlGenericErrorSink);
    InstallXmlEntityLoader();
  });
}

}  // namespace qerlin::xml
