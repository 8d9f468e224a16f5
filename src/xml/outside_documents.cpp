#include "xml/outside_documents.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <fstream>
#include <memory>

#include "platform/libraries/xml.h"
#include "platform/loop/stop_path.h"
#include "xml/html_text.h"
#include "xml/work_scope.h"
#include "xml/xml_layer.h"

namespace qerlin::xml {

namespace {

constexpr int kLoadingOptions = XML_PARSE_NOENT | XML_PARSE_DTDLOAD | XML_PARSE_DTDATTR |
                                XML_PARSE_DTDVALID | XML_PARSE_XINCLUDE;

thread_local const std::atomic<bool>* t_stop = nullptr;

// A file read through libxml2's I/O callbacks; the close callback frees it. The stop flag is
// the one in force where the source was opened (libxml2 reads on the opening thread).
struct FileSource {
  std::ifstream in;
  const std::atomic<bool>* stop = t_stop;
};

int ReadSource(void* context, char* buffer, int length) {
  auto* source = static_cast<FileSource*>(context);
  // Reads run on the thread that opened the source: its registered work's stop ends them too.
  if ((source->stop != nullptr && source->stop->load()) || platform::CurrentWorkStopped())
    return -1;
  try {
    source->in.read(buffer, length);
    const std::streamsize count = source->in.gcount();
    if (count == 0 && source->in.bad()) return -1;
    return static_cast<int>(count);
  } catch (...) {
    return -1;
  }
}

int CloseSource(void* context) {
  delete static_cast<FileSource*>(context);
  return 0;
}

// A text in memory read through libxml2's I/O callbacks, so that a stop is seen between reads.
struct MemorySource {
  std::string_view text;
  const std::atomic<bool>* stop;
};

int ReadMemory(void* context, char* buffer, int length) {
  auto* source = static_cast<MemorySource*>(context);
  if ((source->stop != nullptr && source->stop->load()) || platform::CurrentWorkStopped())
    return -1;
  const size_t count = std::min(source->text.size(), static_cast<size_t>(length));
  std::memcpy(buffer, source->text.data(), count);
  source->text.remove_prefix(count);
  return static_cast<int>(count);
}

int CloseMemory(void* context) {
  delete static_cast<MemorySource*>(context);
  return 0;
}

// A JPK document, a receipt or a code list never declares entities. A declaration is refused
// before anything expands it (the validator and the text readers expand entity references
// without bound), the parse stops and the report names the entity.
extern "C" void RefuseEntityDeclaration(void* context, const xmlChar* name, int, const xmlChar*,
                                        const xmlChar*, xmlChar*) {
  auto* parser = static_cast<xmlParserCtxtPtr>(context);
  if (parser->_private == nullptr) {
    parser->_private = parser;  // marks the parse as refused
    try {
      AddXmlError(RefusedEntityLine(platform::FromXml(name)));
    } catch (...) {
      // The parse is refused all the same.
    }
  }
  xmlStopParser(parser);
}

using XmlParserCtxtPtr = platform::Handle<xmlParserCtxt, xmlFreeParserCtxt>;

// A parser for an outside document: entity declarations are refused.
XmlParserCtxtPtr NewOutsideParser() {
  XmlParserCtxtPtr parser(xmlNewParserCtxt());
  if (parser && parser->sax != nullptr) parser->sax->entityDecl = RefuseEntityDeclaration;
  return parser;
}

// The document of a parse, or null when the parse was refused.
platform::XmlDocPtr Accepted(const XmlParserCtxtPtr& parser, xmlDocPtr parsed) {
  platform::XmlDocPtr doc(parsed);
  if (parser->_private != nullptr) doc.reset();
  return doc;
}

FileSource* OpenSource(const std::string& path) {
  auto source = std::make_unique<FileSource>();
  source->in.open(path, std::ios::binary);
  if (!source->in.is_open()) return nullptr;
  return source.release();
}

}  // namespace

std::string RefusedEntityLine(std::string_view name) {
  return "<font color=\"red\">Dokument z deklaracją typu dokumentu (DOCTYPE) definiującą encje "
         "nie zostanie przetworzony (encja \u201e" +
         HtmlEscape(name) + "\u201d).</font><br>";
}

ReadStopScope::ReadStopScope(const std::atomic<bool>* stop) : outer_(t_stop) { t_stop = stop; }
ReadStopScope::~ReadStopScope() { t_stop = outer_; }

int OutsideDocumentOptions(int options) { return (options | XML_PARSE_NONET) & ~kLoadingOptions; }

platform::XmlDocPtr ReadOutsideMemory(std::string_view text, int options, const char* url) {
  if (text.size() > static_cast<size_t>(INT_MAX)) return nullptr;
  XmlWorkScope scope(EntityPolicy::OutsideDocument);
  const XmlParserCtxtPtr parser = NewOutsideParser();
  if (!parser) return nullptr;
  platform::XmlDocPtr doc;
  if (t_stop == nullptr) {
    doc =
        Accepted(parser, xmlCtxtReadMemory(parser.get(), text.data(), static_cast<int>(text.size()),
                                           url, nullptr, OutsideDocumentOptions(options)));
  } else {
    // xmlCtxtReadIO closes the source on every path.
    doc = Accepted(
        parser, xmlCtxtReadIO(parser.get(), ReadMemory, CloseMemory, new MemorySource{text, t_stop},
                              url, nullptr, OutsideDocumentOptions(options)));
  }
  scope.RaiseRecorded();
  return doc;
}

platform::XmlDocPtr ReadOutsideFile(const std::string& path, int options) {
  XmlParserCtxtPtr parser = NewOutsideParser();
  if (!parser) return nullptr;
  FileSource* source = OpenSource(path);
  if (source == nullptr) return nullptr;
  XmlWorkScope scope(EntityPolicy::OutsideDocument);
  // xmlCtxtReadIO closes the source on every path.
  platform::XmlDocPtr doc =
      Accepted(parser, xmlCtxtReadIO(parser.get(), ReadSource, CloseSource, source, path.c_str(),
                                     nullptr, OutsideDocumentOptions(options)));
  scope.RaiseRecorded();
  return doc;
}

XmlTextReaderPtr OpenOutsideReader(const std::string& path, int options) {
  FileSource* source = OpenSource(path);
  if (source == nullptr) return nullptr;
  return XmlTextReaderPtr(xmlReaderForIO(ReadSource, CloseSource, source, path.c_str(), nullptr,
                                         OutsideDocumentOptions(options)));
}

XmlParserInputBufferPtr OpenOutsideInput(const std::string& path) {
  FileSource* source = OpenSource(path);
  if (source == nullptr) return nullptr;
  XmlParserInputBufferPtr input(
      xmlParserInputBufferCreateIO(ReadSource, CloseSource, source, XML_CHAR_ENCODING_NONE));
  if (!input) CloseSource(source);
  return input;
}

XmlTextReaderPtr OpenOutsideMemoryReader(std::string_view text, int options) {
  // xmlReaderForIO closes the source on every path.
  return XmlTextReaderPtr(xmlReaderForIO(ReadMemory, CloseMemory, new MemorySource{text, t_stop},
                                         nullptr, nullptr, OutsideDocumentOptions(options)));
}

XmlParserInputBufferPtr OpenOutsideMemoryInput(std::string_view text) {
  auto* source = new MemorySource{text, t_stop};
  XmlParserInputBufferPtr input(
      xmlParserInputBufferCreateIO(ReadMemory, CloseMemory, source, XML_CHAR_ENCODING_NONE));
  if (!input) CloseMemory(source);
  return input;
}

}  // namespace qerlin::xml
