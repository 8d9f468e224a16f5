/*
 * Extracts the facts that pick a JPK document's schema, either from a parsed tree or from the
 * first elements a streaming reader gives, and prepares the indented text that validation reads.
 * PrepareXmlForValidation parses text or file and hands the tree to AnalyzeXmlDocument. That
 * function collects namespace items, joins them, queries KodFormularza and WariantFormularza
 * through EvalXPath, and the tree is then serialised. The two ScanLargeXmlHeader functions pass a
 * reader opener to ScanHeader, which also refuses a document whose internal subset declares an
 * entity. Failures become HTML report lines, and ReportParseFailure puts them at the top of the
 * error list, summary first; XPath evaluation and header scanning run inside an XmlWorkScope with
 * the OutsideDocument policy.
 */
#include "xml/document_facts.h"

#include <libxml/xmlerror.h>
#include <libxml/xpathInternals.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <utility>

#include "platform/files/paths.h"
#include "platform/text/text.h"
#include "xml/html_text.h"
#include "xml/outside_documents.h"
#include "xml/text_output.h"
#include "xml/work_scope.h"
#include "xml/xml_layer.h"

namespace qerlin::xml {

namespace {

// Caps how many elements ScanHeader reads while looking for KodFormularza; comments, blanks and
// other non-element nodes do not count toward it.
constexpr int kMaxHeaderElements = 100;

// Once the thread's XML work is cancelled, the analysis adds no error lines, so a stopped run
// leaves no extra lines in the list.
void ReportUnlessCancelled(const char* line) {
  if (!XmlWorkCancelled()) AddXmlError(line);
}

std::string Name(const xmlChar* name) { return platform::FromXml(name); }

std::string AttributeValue(const xmlAttr* attribute) {
  // The third argument 1 makes libxml2 substitute entity references inside the value; the buffer
  // is held by XmlCharPtr and the text comes back with CR LF line breaks.
  platform::XmlCharPtr value(xmlNodeListGetString(attribute->doc, attribute->children, 1));
  return WithCrLf(platform::FromXml(value.get()));
}

// Appends only items not yet present, so the first occurrence keeps its place; adding "a=x" to
// {"a=x"} changes nothing.
void AddItem(std::vector<std::string>& items, const std::string& item) {
  if (std::find(items.begin(), items.end(), item) == items.end()) items.push_back(item);
}

// Joins the items with single blanks into the text RegisterXPathNamespaces scans, then drops
// leading blanks: {"a=urn:x", "b=urn:y"} gives "a=urn:x b=urn:y", and an empty list gives an empty
// text.
std::string JoinItems(const std::vector<std::string>& items) {
  std::string text;
  for (const std::string& item : items) text += (text.empty() ? "" : " ") + item;
  const size_t first = text.find_first_not_of(' ');
  return first == std::string::npos ? std::string() : text.substr(first);
}

// The one node a result holds; null for none or several.
xmlNodePtr SingleNode(const platform::XmlXPathObjectPtr& result) {
  if (!result || result->nodesetval == nullptr || result->nodesetval->nodeNr != 1) return nullptr;
  return result->nodesetval->nodeTab[0];
}

}  // namespace

// The lambda is polled by WriteOutDocument, so cancelling the thread's XML work cuts the output
// short.
std::string SerialiseXml(xmlDocPtr doc, bool indent) {
  return WriteOutDocument(doc, nullptr, indent, [] { return XmlWorkCancelled(); });
}

std::string XmlStringToText(const xmlNode* node) {
  // xmlNodeGetContent gathers the text of the node and all its descendants, so for an element with
  // child elements their texts run together.
  platform::XmlCharPtr text(xmlNodeGetContent(node));
  return WithCrLf(platform::FromXml(text.get()));
}

// Scans left to right: blanks are skipped, the prefix runs to the next '=', and the address runs
// from there to the next blank. For " a=urn:x b=urn:y" it registers a→urn:x, then b→urn:y. Pairs
// registered before a failure stay on the context.
int RegisterXPathNamespaces(xmlXPathContextPtr context, const std::string& items) {
  size_t i = 0;
  while (i < items.size()) {
    while (i < items.size() && items[i] == ' ') ++i;
    if (i >= items.size()) break;
    const size_t equals = items.find('=', i);
    // A missing '=' ends the whole scan with -1, which EvalXPath turns into a null result.
    if (equals == std::string::npos) return -1;
    const std::string prefix = items.substr(i, equals - i);
    size_t end = items.find(' ', equals + 1);
    if (end == std::string::npos) end = items.size();
    const std::string address = items.substr(equals + 1, end - equals - 1);
    i = end;
    if (xmlXPathRegisterNs(context, platform::ToXml(prefix), platform::ToXml(address)) != 0) {
      // After a refused pair the loop stops but 0 is returned, so EvalXPath still evaluates with
      // the pairs registered so far.
      AddXmlError("Błąd rejestracji przestrzeni nazw:<br>prefix=\"" + HtmlEscape(prefix) +
                  "\" href=\"" + HtmlEscape(address) + "\"<br>");
      break;
    }
  }
  return 0;
}

platform::XmlXPathObjectPtr EvalXPath(xmlDocPtr doc, const std::string& expression,
                                      const std::string& namespaceItems) {
  // Under the OutsideDocument policy the entity loader returns nothing for whatever the evaluation
  // would load, and failures the error sinks record can be raised below.
  XmlWorkScope scope(EntityPolicy::OutsideDocument);
  platform::XmlXPathContextPtr context(xmlXPathNewContext(doc));
  if (!context) return nullptr;
  // Relative expressions such as ".//p:KodFormularza" are evaluated from the root element.
  context->node = xmlDocGetRootElement(doc);
  if (RegisterXPathNamespaces(context.get(), namespaceItems) < 0) return nullptr;
  platform::XmlXPathObjectPtr result(
      xmlXPathEvalExpression(platform::ToXml(expression), context.get()));
  // The context is freed before RaiseRecorded, which may throw a failure that a library callback
  // recorded during the evaluation.
  context.reset();
  scope.RaiseRecorded();
  // Results that are not node sets, such as numbers or strings, have no node set and also come
  // back null, so callers only test the pointer.
  if (!result || result->nodesetval == nullptr || result->nodesetval->nodeNr == 0) return nullptr;
  return result;
}

bool AnalyzeXmlDocument(xmlDocPtr doc, std::vector<std::string>* namespaces, DocumentFacts& facts) {
  // Facts are reset first, so after a false return they hold only what this call found.
  facts = DocumentFacts{};
  if (doc == nullptr || namespaces == nullptr) return false;
  const xmlNodePtr root = xmlDocGetRootElement(doc);
  if (root == nullptr) {
    ReportUnlessCancelled(
        "Nieprawidłowa struktura pliku xml, niednaleziono głównego elementu.<br>");
    return false;
  }
  const std::string rootName = Name(root->name);
  // A root in the default namespace, or in none, uses its own name as prefix: <JPK xmlns="urn:x">
  // gives prefix "JPK", so XPath can still address its children as JPK:...
  const std::string rootPrefix =
      root->ns != nullptr && root->ns->prefix != nullptr ? Name(root->ns->prefix) : rootName;
  // Walks the list that starts at the root's own namespace, and an unprefixed declaration takes
  // the root prefix. For the example above the item is "JPK=urn:x" and namespaceAddress becomes
  // "urn:x". An item already in the caller's list is skipped before namespaceAddress is
  // considered.
  for (xmlNsPtr ns = root->ns; ns != nullptr && !XmlWorkCancelled(); ns = ns->next) {
    const std::string prefix = ns->prefix != nullptr ? Name(ns->prefix) : rootPrefix;
    const std::string address = Name(ns->href);
    const std::string item = prefix + "=" + address;
    if (std::find(namespaces->begin(), namespaces->end(), item) != namespaces->end()) continue;
    if (prefix == rootPrefix) facts.namespaceAddress = address;
    namespaces->push_back(item);
  }
  // xmlGetNsList also yields namespaces declared on ancestors that are in scope; only prefixed
  // ones with an address are added here, and only the array is passed to xmlFree.
  if (xmlNsPtr* inScope = xmlGetNsList(doc, root)) {
    for (xmlNsPtr* ns = inScope; *ns != nullptr; ++ns) {
      const std::string prefix = Name((*ns)->prefix);
      const std::string address = Name((*ns)->href);
      if (!prefix.empty() && !address.empty()) AddItem(*namespaces, prefix + "=" + address);
    }
    xmlFree(inScope);
  }
  // A document without a root namespace address is accepted only when its root is named
  // POTWIERDZENIE, in any letter case.
  if (facts.namespaceAddress.empty() &&
      !platform::EqualsIgnoreAsciiCase(rootName, "POTWIERDZENIE")) {
    ReportUnlessCancelled("W pliku xml nie odnaleziono lokalizacji URL schematów xls, xsd.<br>");
    return false;
  }
  const std::string items = JoinItems(*namespaces);
  // Every collected namespace is registered, but the query uses the root prefix, so only a
  // KodFormularza in the root's namespace is found.
  const platform::XmlXPathObjectPtr formCode =
      EvalXPath(doc, ".//" + rootPrefix + ":KodFormularza", items);
  if (!formCode) {
    ReportUnlessCancelled("W pliku xml nie odnaleziono artybutu \"KodFormularza\".<br>");
  } else if (const xmlNodePtr node = SingleNode(formCode)) {
    facts.formCode = XmlStringToText(node);
    for (xmlAttrPtr attribute = node->properties; attribute != nullptr && !XmlWorkCancelled();
         attribute = attribute->next) {
      const std::string name = Name(attribute->name);
      if (name == "kodSystemowy") facts.systemCode = AttributeValue(attribute);
      if (name == "wersjaSchemy") facts.schemaVersion = AttributeValue(attribute);
    }
  }
  // Without a kodSystemowy attribute the system code is built from the variant: form code
  // "JPK_VAT" and WariantFormularza "3" give "JPK_VAT (3)".
  if (facts.systemCode.empty() && !facts.formCode.empty()) {
    const platform::XmlXPathObjectPtr variant =
        EvalXPath(doc, ".//" + rootPrefix + ":WariantFormularza", items);
    if (const xmlNodePtr node = SingleNode(variant)) {
      const std::string text = XmlStringToText(node);
      if (!text.empty()) facts.systemCode = facts.formCode + " (" + text + ")";
    }
  }
  // Success depends on the system code alone; the namespace address and schema version may still
  // be empty.
  return !facts.systemCode.empty();
}

namespace {

// Where and why the last parse of this thread failed; empty when libxml2 recorded nothing.
std::string ParserFailureLine() {
  // libxml2 keeps the last error per thread; PrepareXmlForValidation resets it before parsing, so
  // an older error is not shown.
  const xmlError* error = xmlGetLastError();
  if (error == nullptr || error->message == nullptr) return {};
  // Trailing CR and LF are trimmed because the line ends in <br>; for parser errors int2 holds the
  // column.
  std::string message = error->message;
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.pop_back();
  return "<font color=\"red\">linia: " + std::to_string(error->line) +
         ", kolumna: " + std::to_string(error->int2) + "</font> " + HtmlEscape(message) + "<br>";
}

}  // namespace

std::vector<std::string> ParseFailureLines(bool fromFile, const std::string& fileName) {
  std::vector<std::string> lines{
      fromFile
          ? "<font color=\"red\">Błąd przetwarzania pliku: " + HtmlEscape(fileName) +
                " !</font><br>"
          : std::string("<font color=\"red\">Błąd przetwarzania danych wejściowych!</font><br>")};
  if (std::string line = ParserFailureLine(); !line.empty()) lines.push_back(std::move(line));
  return lines;
}

void ReportParseFailure(bool fromFile, const std::string& fileName, bool parserMessage) {
  std::vector<std::string> lines = ParseFailureLines(fromFile, fileName);
  // Shrinking to one element keeps the summary, which is always present because the vector starts
  // with it.
  if (!parserMessage) lines.resize(1);
  // Each InsertXmlError puts its line at the top, so inserting in reverse keeps the order:
  // [summary, reason] is inserted as reason, then summary, and the list then starts with summary,
  // reason.
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) InsertXmlError(std::move(*it));
}

std::string ReformatXml(const std::string& text) {
  // Parsed with options 0, not with the quiet options that PrepareXmlForValidation uses.
  const platform::XmlDocPtr doc = ReadOutsideMemory(text, 0);
  return doc ? SerialiseXml(doc.get(), true) : std::string();
}

bool PrepareXmlForValidation(const std::string& fileName, std::string_view text,
                             std::vector<std::string>& namespaces, DocumentFacts& facts,
                             std::string& textToValidate) {
  textToValidate.clear();
  facts = DocumentFacts{};
  // Text given in memory takes precedence; the file is read only when the text is empty, and the
  // function returns false when there is neither.
  const bool fileExists = platform::IsFile(fileName);
  try {
    platform::XmlDocPtr doc;
    // Cleared so that ParserFailureLine reports an error of this parse and not an earlier one.
    xmlResetLastError();
    if (!text.empty()) {
      doc = ReadOutsideMemory(text, kQuietOptions);
    } else if (fileExists) {
      doc = ReadOutsideFile(fileName, kQuietOptions);
    } else {
      return false;
    }
    if (!doc || !AnalyzeXmlDocument(doc.get(), &namespaces, facts)) {
      // The summary names the file only when the file was read. The parser line is kept only when
      // parsing failed, not when AnalyzeXmlDocument refused a parsed tree, since that function
      // added its own lines.
      ReportParseFailure(text.empty() && fileExists, fileName, !doc);
      return false;
    }
    // A cancel during analysis returns before serialising, leaving textToValidate empty.
    if (XmlWorkCancelled()) return false;
    // Written out indented at once: the same text as writing it out plain and reformatting
    // that, without parsing it a second time.
    textToValidate = SerialiseXml(doc.get(), true);
    return !textToValidate.empty();
  } catch (const std::exception& error) {
    InsertXmlError("<font color=\"red\">Błąd parsera xml:</font><br>" + HtmlEscape(error.what()) +
                   "<br>");
    return false;
  }
}

namespace {

// The first entity that the document's type declaration declares (general or parameter), or
// null.
const xmlNode* FirstDeclaredEntity(const xmlDoc* doc) {
  // Walks the children of the internal subset in order; a document without an internal subset
  // yields null.
  const xmlDtd* declaration = doc != nullptr ? doc->intSubset : nullptr;
  for (const xmlNode* node = declaration != nullptr ? declaration->children : nullptr;
       node != nullptr; node = node->next) {
    if (node->type == XML_ENTITY_DECL) return node;
  }
  return nullptr;
}

// The header's facts from the reader that `open` gives (inside the scope that reads it).
bool ScanHeader(const std::function<XmlTextReaderPtr()>& open, DocumentFacts& facts) {
  // Resetting the facts before opening means a reader that fails to open leaves them all empty.
  facts = DocumentFacts{};
  XmlWorkScope scope(EntityPolicy::OutsideDocument);
  // The reader is opened inside the scope, so the OutsideDocument policy also covers the external
  // entities and DTDs it would load.
  XmlTextReaderPtr reader = open();
  if (!reader) return false;
  xmlTextReaderPtr r = reader.get();
  bool firstElement = true;
  // Only elements count: comments and blanks before the header may be any number.
  for (int elements = 0; elements < kMaxHeaderElements && xmlTextReaderRead(r) == 1;) {
    if (xmlTextReaderNodeType(r) != XML_READER_TYPE_ELEMENT) continue;
    ++elements;
    const std::string localName = Name(xmlTextReaderConstLocalName(r));
    // Only the first element can set the namespace address, and only when its local name is JPK in
    // any letter case; the search for KodFormularza starts with the second element.
    if (firstElement) {
      firstElement = false;
      if (platform::EqualsIgnoreAsciiCase(localName, "JPK"))
        facts.namespaceAddress = Name(xmlTextReaderConstNamespaceUri(r));
      continue;
    }
    if (!platform::EqualsIgnoreAsciiCase(localName, "KODFORMULARZA")) continue;
    // Attributes are matched by local name in any letter case, so the prefix and the case of
    // kodSystemowy and wersjaSchemy do not matter.
    while (xmlTextReaderMoveToNextAttribute(r) == 1) {
      const std::string attribute = Name(xmlTextReaderConstLocalName(r));
      if (platform::EqualsIgnoreAsciiCase(attribute, "KODSYSTEMOWY"))
        facts.systemCode = Name(xmlTextReaderConstValue(r));
      if (platform::EqualsIgnoreAsciiCase(attribute, "WERSJASCHEMY"))
        facts.schemaVersion = Name(xmlTextReaderConstValue(r));
    }
    // One more read steps from the attributes to the element's first child, and that child's
    // value, such as a text node's, becomes the form code. The scan ends either way.
    if (xmlTextReaderRead(r) == 1 && xmlTextReaderHasValue(r) == 1)
      facts.formCode = Name(xmlTextReaderConstValue(r));
    break;
  }
  // What the reader built of the file's start is the caller's once asked for; its document type
  // declaration lies there whether the reader went past it or gave up inside it. Nothing is
  // validated of a document that declares an entity: the validator would expand it.
  const platform::XmlDocPtr start(xmlTextReaderCurrentDoc(r));
  // Freeing the reader first leaves start as the only holder of the partly built tree.
  reader.reset();
  if (const xmlNode* entity = FirstDeclaredEntity(start.get())) {
    AddXmlError(RefusedEntityLine(platform::FromXml(entity->name)));
    return false;
  }
  // Reached only when no entity was declared; a recorded callback failure is thrown from here,
  // after the reader is gone.
  scope.RaiseRecorded();
  return !facts.namespaceAddress.empty() && !facts.formCode.empty() && !facts.systemCode.empty() &&
         !facts.schemaVersion.empty();
}

}  // namespace

bool ScanLargeXmlHeader(const std::string& fileName, DocumentFacts& facts) {
  // The lambda captures fileName by reference; ScanHeader calls it before returning, so the
  // reference is still valid.
  return ScanHeader([&] { return OpenOutsideReader(fileName, kQuietOptions); }, facts);
}

bool ScanLargeXmlHeaderOfText(std::string_view text, DocumentFacts& facts) {
  return ScanHeader([&] { return OpenOutsideMemoryReader(text, kQuietOptions); }, facts);
}

}  // namespace qerlin::xml
