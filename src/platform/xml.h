// Owners for libxml2 handles.
#pragma once

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlschemas.h>
#include <libxml/xpath.h>

#include <memory>
#include <string>

namespace qerlin::platform {

// The free function is a template argument, so each alias below gets an empty deleter that calls
// the matching libxml2 free for its handle type.
template <auto Free>
struct XmlDeleter {
  template <typename T>
  void operator()(T* p) const { Free(p); }
};

using XmlDocPtr = std::unique_ptr<xmlDoc, XmlDeleter<xmlFreeDoc>>;
using XmlNodePtr = std::unique_ptr<xmlNode, XmlDeleter<xmlFreeNode>>;
using XmlXPathContextPtr = std::unique_ptr<xmlXPathContext, XmlDeleter<xmlXPathFreeContext>>;
using XmlXPathObjectPtr = std::unique_ptr<xmlXPathObject, XmlDeleter<xmlXPathFreeObject>>;
using XmlSchemaParserCtxtPtr =
    std::unique_ptr<xmlSchemaParserCtxt, XmlDeleter<xmlSchemaFreeParserCtxt>>;
using XmlSchemaPtr = std::unique_ptr<xmlSchema, XmlDeleter<xmlSchemaFree>>;
using XmlSchemaValidCtxtPtr = std::unique_ptr<xmlSchemaValidCtxt, XmlDeleter<xmlSchemaFreeValidCtxt>>;

// Strings that libxml2 allocates as xmlChar are released with xmlFree, not delete or free.
struct XmlCharDeleter {
  void operator()(xmlChar* p) const { xmlFree(p); }
};
using XmlCharPtr = std::unique_ptr<xmlChar, XmlCharDeleter>;

// Only the pointer type changes; the bytes are passed as they are, so they must already be UTF-8,
// libxml2's internal encoding.
inline const xmlChar* ToXml(const char* s) { return reinterpret_cast<const xmlChar*>(s); }
inline const xmlChar* ToXml(const std::string& s) { return ToXml(s.c_str()); }
// A null string reads as empty.
inline std::string FromXml(const xmlChar* s) {
  return s ? std::string(reinterpret_cast<const char*>(s)) : std::string();
}

}  // namespace qerlin::platform
