// What the XML layer reads from a JPK document to find its schema and stylesheet: the namespace
// of its root (which doubles as the address of the page that lists them), the form code, the
// system code and the schema version; and the reformatted text that validation works on.
#pragma once

#include <libxml/tree.h>
#include <libxml/xpath.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/libraries/xml.h"

namespace qerlin::xml {

struct DocumentFacts {
  std::string namespaceAddress;  // of the root element (of the first element, for a large file)
  std::string formCode;          // text of KodFormularza
  std::string systemCode;        // its kodSystemowy attribute
  std::string schemaVersion;     // its wersjaSchemy attribute
};

// The document written out in its declaration's encoding, indented or not; empty when the calling
// thread's XML work was stopped meanwhile (a large document ends soon after its stop).
std::string SerialiseXml(xmlDocPtr doc, bool indent);

// The text of a node as libxml2 gives it, with its line breaks written CR LF.
std::string XmlStringToText(const xmlNode* node);

// Registers every "prefix=address" item of the blank-separated `items` on the context. -1 for an
// item without '='; a pair libxml2 refuses adds one line to the error list and ends the
// registration (the result is still 0).
int RegisterXPathNamespaces(xmlXPathContextPtr context, const std::string& items);
// `expression` evaluated with the root element as context node and the namespace items
// registered; null for no result, an empty node set or a refused item list.
platform::XmlXPathObjectPtr EvalXPath(xmlDocPtr doc, const std::string& expression,
                                      const std::string& namespaceItems);

// Reads the facts of a parsed document and adds one "prefix=address" item per namespace of its
// root to `namespaces` (items already there are skipped). True when a system code was found.
// Reports a missing root, a missing namespace address (unless the root is a receipt,
// POTWIERDZENIE) and a missing KodFormularza as lines; adds none while the cancel flag is set.
// Without a document or a list nothing happens (false).
bool AnalyzeXmlDocument(xmlDocPtr doc, std::vector<std::string>* namespaces, DocumentFacts& facts);

// The text parsed (options 0) and written back indented; empty when it does not parse.
std::string ReformatXml(const std::string& text);

// The report lines of a document that did not parse, in order: the summary (the text, or the
// file `fileName` when `fromFile`) and, when libxml2 recorded one on this thread, its message
// with line and column.
std::vector<std::string> ParseFailureLines(bool fromFile, const std::string& fileName);
// Puts those lines at the top of the list, in their order, so that the report of a document
// that was not read has one shape on every path: the summary first, then why. Without
// `parserMessage` only the summary (a document that parsed, or one refused for an entity it
// declares, which the line below says).
void ReportParseFailure(bool fromFile, const std::string& fileName, bool parserMessage);

// For documents of up to 32 MiB: parses the text, or when it is empty the file (no error or
// warning output, CDATA merged), analyses it and gives the reformatted text to validate.
// False without a document, on failure (a line at the top of the list says why) and when the
// cancel flag is set.
bool PrepareXmlForValidation(const std::string& fileName, std::string_view text,
                             std::vector<std::string>& namespaces, DocumentFacts& facts,
                             std::string& textToValidate);

// For very large documents: the facts from at most the first 100 nodes read by libxml2's
// streaming reader, from the file `fileName` or (ScanLargeXmlHeaderOfText) the text in memory. True
// only when all four facts were found (the first element must be JPK). A document type declaration
// that declares an entity is refused as a parse into a tree refuses it (a line names the entity;
// see outside_documents.h), also when the reader gave up inside it.
bool ScanLargeXmlHeader(const std::string& fileName, DocumentFacts& facts);
bool ScanLargeXmlHeaderOfText(std::string_view text, DocumentFacts& facts);

}  // namespace qerlin::xml
