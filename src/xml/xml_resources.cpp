/*
 * Looks up XML documents compiled into the library through the platform resource loader and can
 * parse one as an outside document and write it back as text. Every failure, including a thrown
 * one, ends as an empty string.
 */
#include "xml/xml_resources.h"

#include <cstdint>
#include <vector>

#include "platform/data/resources.h"
#include "platform/libraries/xml.h"
#include "xml/document_facts.h"
#include "xml/outside_documents.h"

namespace qerlin::xml {

std::string ResourceNameOf(std::string_view name) {
  std::string out(name);
  for (char& c : out) {
    if (c == '-' || c == '.') c = '_';
  }
  return out;
}

bool XmlResourceExists(std::string_view name) {
  std::vector<uint8_t> content;
  return platform::LoadResourceToStream(name, content);
}

std::string LoadXmlResource(std::string_view name) {
  std::vector<uint8_t> content;
  // An empty resource returns before parsing, so the parser is never handed zero bytes.
  if (!platform::LoadResourceToStream(name, content) || content.empty()) return {};
  try {
    const std::string_view text(reinterpret_cast<const char*>(content.data()), content.size());
    const platform::XmlDocPtr doc = ReadOutsideMemory(text, 0);
    return doc ? SerialiseXml(doc.get(), false) : std::string();
  } catch (const std::exception&) {
    return {};
  }
}

}  // namespace qerlin::xml
