// Owners for libxml2 handles.
#pragma once

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlschemas.h>
#include <libxml/xpath.h>

#include <memory>
#include <string>

#include "platform/handle.h"

namespace qerlin::platform {

using XmlDocPtr = Handle<xmlDoc, xmlFreeDoc>;
using XmlNodePtr = Handle<xmlNode, xmlFreeNode>;
using XmlXPathContextPtr = Handle<xmlXPathContext, xmlXPathFreeContext>;
using XmlXPathObjectPtr = Handle<xmlXPathObject, xmlXPathFreeObject>;
using XmlSchemaParserCtxtPtr = Handle<xmlSchemaParserCtxt, xmlSchemaFreeParserCtxt>;
using XmlSchemaPtr = Handle<xmlSchema, xmlSchemaFree>;
using XmlSchemaValidCtxtPtr = Handle<xmlSchemaValidCtxt, xmlSchemaFreeValidCtxt>;

// Lets unique_ptr release strings that libxml2 hands back for the caller to free, calling xmlFree
// rather than delete or free.
struct XmlCharDeleter {
  void operator()(xmlChar* p) const { xmlFree(p); }
};
using XmlCharPtr = std::unique_ptr<xmlChar, XmlCharDeleter>;

// xmlChar is libxml2's unsigned byte type, so these casts only reinterpret the same bytes; the
// std::string overload points into that string, which must outlive the result.
inline const xmlChar* ToXml(const char* s) { return reinterpret_cast<const xmlChar*>(s); }
inline const xmlChar* ToXml(const std::string& s) { return ToXml(s.c_str()); }
// A null pointer becomes an empty string, so the result cannot tell a missing value from an empty
// one; the bytes are copied, and the input stays the caller's to free.
inline std::string FromXml(const xmlChar* s) {
  return s ? std::string(reinterpret_cast<const char*>(s)) : std::string();
}

}  // namespace qerlin::platform
