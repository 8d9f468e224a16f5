#include "xml/text_output.h"

#include <libxml/encoding.h>
#include <libxml/xmlsave.h>

#include <utility>

namespace qerlin::xml {

namespace {

struct TextSink {
  std::string text;
  const std::function<bool()>& stopped;
  bool failed = false;
};

int WriteToSink(void* context, const char* bytes, int length) {
  auto* sink = static_cast<TextSink*>(context);
  try {
    if (sink->failed || sink->stopped()) {
      sink->failed = true;
      return -1;
    }
    sink->text.append(bytes, static_cast<size_t>(length));
    return length;
  } catch (...) {
    // Nothing throws through libxml2: a text that cannot grow fails the writing.
    sink->failed = true;
    return -1;
  }
}

// The sink outlives the buffer: the closing has nothing to free.
int CloseSink(void*) { return 0; }

}  // namespace

std::string WriteOutText(xmlCharEncodingHandlerPtr encoder, const std::function<bool()>& stopped,
                         const std::function<int(xmlOutputBufferPtr)>& write) {
  TextSink sink{{}, stopped};
  xmlOutputBufferPtr buffer = xmlOutputBufferCreateIO(WriteToSink, CloseSink, &sink, encoder);
  if (buffer == nullptr) {
    if (encoder != nullptr) xmlCharEncCloseFunc(encoder);
    return {};
  }
  const int outcome = write(buffer);
  if (outcome < 0 || sink.failed) return {};
  return std::move(sink.text);
}

std::string WriteOutDocument(xmlDocPtr doc, const char* encoding, bool indent,
                             const std::function<bool()>& stopped) {
  // As xmlDocDumpFormatMemoryEnc writes it: the encoding given, else the declaration's.
  const char* name = encoding != nullptr || doc == nullptr
                         ? encoding
                         : reinterpret_cast<const char*>(doc->encoding);
  xmlCharEncodingHandlerPtr encoder = nullptr;
  if (name != nullptr) {
    encoder = xmlFindCharEncodingHandler(name);
    if (encoder == nullptr) return {};
  }
  return WriteOutText(encoder, stopped, [&](xmlOutputBufferPtr buffer) {
    // Closes the buffer, also without a document.
    return xmlSaveFormatFileTo(buffer, doc, name, indent ? 1 : 0);
  });
}

}  // namespace qerlin::xml
