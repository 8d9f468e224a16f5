/*
 * Lays out an XML-DSig subtree in place: LayOutSignatureElement walks it depth first, strips
 * whitespace-only text between elements, re-breaks Base64 values and asks TFormatEvent what
 * whitespace goes before each element and before its end tag. Children are laid out before their
 * parent gets its own whitespace, and old whitespace is removed first, so a second pass changes
 * nothing.
 */
#include "header/signature_layout.h"

#include <cstring>
#include <stdexcept>
#include <string_view>

#include "platform/libraries/xml.h"

namespace qerlin {

namespace {

using platform::FromXml;
using platform::ToXml;

constexpr char kDSigNamespace[] = "http://www.w3.org/2000/09/xmldsig#";
constexpr size_t kBase64LineLength = 64;

std::string Tabs(int count) {
  // A zero or negative count gives an empty string.
  return count > 0 ? std::string(static_cast<size_t>(count), '\t') : "";
}

bool HasElementChildren(const xmlNode& node) {
  for (const xmlNode* child = node.children; child; child = child->next)
    if (child->type == XML_ELEMENT_NODE) return true;
  return false;
}

bool IsWhitespaceText(const xmlNode* node) {
  if (node == nullptr || node->type != XML_TEXT_NODE) return false;
  // A text node with no content counts as whitespace, since the loop never runs.
  for (const xmlChar* c = node->content; c && *c; ++c)
    if (!std::strchr(" \t\r\n", *c)) return false;
  return true;
}

// The XML-DSig values that hold Base64 (CryptoBinary or base64Binary) text.
bool HoldsBase64(const xmlNode& node) {
  // Matching uses namespace URI and local name, so a same-named element of another namespace keeps
  // its text.
  if (node.ns == nullptr || FromXml(node.ns->href) != kDSigNamespace) return false;
  static constexpr std::string_view kNames[] = {"DigestValue", "SignatureValue", "Modulus",
                                                "Exponent", "X509Certificate"};
  const std::string name = FromXml(node.name);
  for (std::string_view n : kNames)
    if (name == n) return true;
  return false;
}

xmlNode* NewText(xmlNode& near, const std::string& text) {
  xmlNode* node = xmlNewDocText(near.doc, ToXml(text));
  if (node == nullptr) throw std::bad_alloc();
  return node;
}

void RemoveNode(xmlNode* node) {
  xmlUnlinkNode(node);
  xmlFreeNode(node);
}

void RemoveWhitespaceChildren(xmlNode& element) {
  // The next sibling is saved before the child may be freed.
  for (xmlNode* child = element.children; child;) {
    xmlNode* next = child->next;
    if (IsWhitespaceText(child)) RemoveNode(child);
    child = next;
  }
}

void ReplaceText(xmlNode& element, const std::string& text) {
  while (element.children) RemoveNode(element.children);
  if (!text.empty()) xmlAddChild(&element, NewText(element, text));
}

std::string WithoutWhitespace(const xmlNode& element) {
  // Joins all text beneath the element without spaces, tabs, CR or LF, so a value broken by an
  // earlier pass is rejoined before re-breaking.
  platform::XmlCharPtr content(xmlNodeGetContent(&element));
  std::string out;
  for (const xmlChar* c = content.get(); c && *c; ++c)
    if (!std::strchr(" \t\r\n", *c)) out += static_cast<char>(*c);
  return out;
}

}  // namespace

void TFormatEvent::FormatElement(const xmlNode& element, int level, std::string& startTagWhitespace,
                                 std::string& endTagWhitespace) {
  const std::string indent = Tabs(level - 1);
  startTagWhitespace = "\n" + indent;
  // Only an element with element children gets whitespace before its end tag; a text-only element
  // closes right after its text.
  if (HasElementChildren(element)) endTagWhitespace = "\n" + indent;
}

void TFormatEvent::FormatText(std::string& text, TextType type, int level) {
  if (type != TextType::Base64 || text.size() <= kBase64LineLength) return;
  // For example, 100 characters at level 4 become "\n", 64 characters, "\n", 36 characters, "\n"
  // and two tabs, so the end tag lines up with its element's start tag at level 3.
  std::string out = "\n";
  for (size_t offset = 0; offset < text.size(); offset += kBase64LineLength) {
    out.append(text, offset, kBase64LineLength);
    out += '\n';
  }
  out += Tabs(level - 2);
  text = std::move(out);
}

void LayOutSignatureElement(xmlNode& element, int level) {
  if (HasElementChildren(element)) {
    RemoveWhitespaceChildren(element);
    // Inserting a child's leading whitespace before it leaves child->next intact, so the walk goes
    // on with the following sibling.
    for (xmlNode* child = element.children; child; child = child->next)
      if (child->type == XML_ELEMENT_NODE) LayOutSignatureElement(*child, level + 1);
  } else if (HoldsBase64(element)) {
    std::string text = WithoutWhitespace(element);
    TFormatEvent::FormatText(text, TextType::Base64, level + 1);
    ReplaceText(element, text);
  }

  std::string startTagWhitespace, endTagWhitespace;
  TFormatEvent::FormatElement(element, level, startTagWhitespace, endTagWhitespace);
  if (level > 1 && !startTagWhitespace.empty()) {
    // Removes whitespace left before the element, as when the call starts at a nested element, so
    // the inserted text is the only whitespace there.
    if (IsWhitespaceText(element.prev)) RemoveNode(element.prev);
    xmlAddPrevSibling(&element, NewText(element, startTagWhitespace));
  }
  if (!endTagWhitespace.empty()) xmlAddChild(&element, NewText(element, endTagWhitespace));
}

}  // namespace qerlin
