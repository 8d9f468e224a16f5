// Reading documents that come from outside (JPK files, receipts, downloaded pages). The options
// of every such parse are the caller's with XML_PARSE_NONET added and XML_PARSE_NOENT,
// XML_PARSE_DTDLOAD, XML_PARSE_DTDATTR, XML_PARSE_DTDVALID and XML_PARSE_XINCLUDE taken away,
// and the thread's entity policy is "outside document", so nothing outside the document is
// ever loaded: no external entity, no external DTD or parameter entity, no inclusion. A parse
// into a tree refuses a document that declares an entity (general or parameter, internal or
// external): it stops at the declaration, gives no document, and the error list gets the line
// "<font color="red">Dokument z deklaracją typu dokumentu (DOCTYPE) definiującą encje nie
// zostanie przetworzony (encja „name”).</font><br>". Files are
// read by the layer itself, never through libxml2's openers (which would take a name that
// looks like a URL to the network).
#pragma once

#include <libxml/xmlIO.h>
#include <libxml/xmlreader.h>

#include <atomic>
#include <string>
#include <string_view>

#include "platform/handle.h"
#include "platform/libraries/xml.h"

namespace qerlin::xml {

using XmlTextReaderPtr = platform::Handle<xmlTextReader, xmlFreeTextReader>;
using XmlParserInputBufferPtr = platform::Handle<xmlParserInputBuffer, xmlFreeParserInputBuffer>;

// While it lives, every read by this thread's outside readers (parses of texts and files,
// streaming readers, input buffers) fails as soon as `stop` is set, so that libxml2 ends the parse
// at its next read. Scopes nest; null watches nothing.
class ReadStopScope {
 public:
  explicit ReadStopScope(const std::atomic<bool>* stop);
  ~ReadStopScope();
  ReadStopScope(const ReadStopScope&) = delete;
  ReadStopScope& operator=(const ReadStopScope&) = delete;

 private:
  const std::atomic<bool>* outer_;
};

// The report line of a document refused for declaring the entity `name`.
std::string RefusedEntityLine(std::string_view name);

// libxml2's options for "no error or warning output, CDATA merged into text" (0x4060).
inline constexpr int kQuietOptions = XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NOCDATA;

// `options` made safe for a document from outside (see above).
int OutsideDocumentOptions(int options);

// The document in `text`, or null when it does not parse. `url` is only its name in messages
// and its base. Diagnostics go to the error list (unless the options silence them). Throws the
// failure a callback recorded (an unsupported format in a message).
platform::XmlDocPtr ReadOutsideMemory(std::string_view text, int options,
                                      const char* url = nullptr);
// The same for a file; null also when it cannot be opened.
platform::XmlDocPtr ReadOutsideFile(const std::string& path, int options);
// A streaming reader over a file; null when it cannot be opened. Use it inside an XmlWorkScope
// with the outside-document policy.
XmlTextReaderPtr OpenOutsideReader(const std::string& path, int options);
// A libxml2 input buffer over a file (for streamed schema validation); null when it cannot be
// opened.
XmlParserInputBufferPtr OpenOutsideInput(const std::string& path);
// The same two over a text in memory (which must outlive them).
XmlTextReaderPtr OpenOutsideMemoryReader(std::string_view text, int options);
XmlParserInputBufferPtr OpenOutsideMemoryInput(std::string_view text);

}  // namespace qerlin::xml
