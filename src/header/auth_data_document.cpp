#include "header/auth_data_document.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <stdexcept>

#include "credentials/credentials.h"
#include "credentials/engine_lock.h"
#include "platform/crypto/crypto.h"
#include "platform/libraries/library_init.h"
#include "platform/libraries/xml.h"
#include "platform/text/text.h"

namespace qerlin {

namespace {

using platform::ToXml;
using XmlBufferPtr = platform::Handle<xmlBuffer, xmlBufferFree>;

constexpr const char* kRootName = "DaneAutoryzujace";
constexpr const char* kPrefix = "podp";

// Overwrites the text of the document's elements before the document is freed.
void WipeTextNodes(xmlNode* node) {
  for (; node; node = node->next) {
    if (node->type == XML_TEXT_NODE && node->content)
      platform::WipeBytes(
          {node->content, std::strlen(reinterpret_cast<const char*>(node->content))});
    WipeTextNodes(node->children);
  }
}

bool IsElement(const xmlNode* node, const char* name) {
  return node->type == XML_ELEMENT_NODE &&
         std::strcmp(reinterpret_cast<const char*>(node->name), name) == 0 && node->ns &&
         node->ns->href &&
         std::strcmp(reinterpret_cast<const char*>(node->ns->href), kPodpNamespace) == 0;
}

// The document's schema allows a tax number only as digits: a country prefix, dashes or blanks
// typed with it are left out here, and only here (the number stays as typed everywhere else).
std::string DigitsOf(const std::string& text) {
  std::string digits;
  for (char c : text)
    if (c >= '0' && c <= '9') digits += c;
  return digits;
}

}  // namespace

xmlNode* IXMLDaneAutoryzujace::Child(const char* name) const {
  for (xmlNode* node = root_->children; node; node = node->next)
    if (IsElement(node, name)) return node;
  return nullptr;
}

std::string IXMLDaneAutoryzujace::Read(const char* name) const {
  xmlNode* node = Child(name);
  if (!node) return {};
  platform::XmlCharPtr content(xmlNodeGetContent(node));
  return platform::FromXml(content.get());
}

void IXMLDaneAutoryzujace::Write(const char* name, const std::string& value) {
  xmlNode* node = Child(name);
  if (!node) node = xmlNewChild(root_, root_->ns, ToXml(name), nullptr);
  if (!node) throw std::bad_alloc();
  // Literal text (escaped on output), replacing what the element held.
  xmlNodeSetContent(node, nullptr);
  xmlNodeAddContent(node, ToXml(value));
}

IXMLDaneAutoryzujace BindDaneAutoryzujace(xmlDoc* doc) {
  xmlNode* root = xmlDocGetRootElement(doc);
  if (root && IsElement(root, kRootName)) return IXMLDaneAutoryzujace(root);
  if (root) throw std::runtime_error("the document's root is not podp:DaneAutoryzujace");
  root = xmlNewDocNode(doc, nullptr, ToXml(kRootName), nullptr);
  if (!root) throw std::bad_alloc();
  xmlDocSetRootElement(doc, root);
  xmlNs* ns = xmlNewNs(root, ToXml(kPodpNamespace), ToXml(kPrefix));
  if (!ns) throw std::bad_alloc();
  xmlSetNs(root, ns);
  return IXMLDaneAutoryzujace(root);
}

std::vector<uint8_t> BuildDaneAutoryzujaceXML(const TAuthData& data) {
  // A text XML cannot carry would give a document that is not well-formed; none is made.
  if (const std::optional<std::string> refusal = AuthDataRefusal(data))
    throw std::runtime_error(*refusal);
  platform::EnsureLibrariesInitialised();
  platform::XmlDocPtr doc(xmlNewDoc(ToXml("1.0")));
  if (!doc) throw std::bad_alloc();
  IXMLDaneAutoryzujace root = BindDaneAutoryzujace(doc.get());
  if (!data.FNIP.empty()) {
    std::string digits = DigitsOf(data.FNIP);
    root.SetNIP(digits);
    platform::SecureWipe(digits);
  } else root.SetPESEL(data.FPESEL);
  root.SetImiePierwsze(data.FImie);
  root.SetNazwisko(data.FNazwisko);
  root.SetDataUrodzenia(AuthDataFormatSettings::FormatDate(data.FDataUrodzenia));
  root.SetKwota(AuthDataFormatSettings::FormatAmount(data.FKwota));

  XmlBufferPtr buffer(xmlBufferCreate());
  if (!buffer) throw std::bad_alloc();
  if (xmlNodeDump(buffer.get(), doc.get(), xmlDocGetRootElement(doc.get()), 0, 0) < 0)
    throw std::runtime_error("cannot serialise the authorizing-data document");
  const auto* text = reinterpret_cast<const uint8_t*>(xmlBufferContent(buffer.get()));
  const size_t length = static_cast<size_t>(xmlBufferLength(buffer.get()));
  std::vector<uint8_t> bytes(text, text + length);
  WipeTextNodes(xmlDocGetRootElement(doc.get()));
  // The document holds personal data: leave no copy in libxml2's freed memory.
  platform::WipeBytes({const_cast<uint8_t*>(text), length});
  return bytes;
}

std::vector<uint8_t> GetDaneAutoryzujaceXML() {
  std::lock_guard guard(EngineLock());
  TMainCert& cert = MainCert();
  const std::optional<int32_t> index = DecimalInteger(cert.CertFileNameOrIndex());
  if (!index || *index >= 0 || cert.AuthData().IsEmpty()) return {};
  return BuildDaneAutoryzujaceXML(cert.AuthData());
}

}  // namespace qerlin
