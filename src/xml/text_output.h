// Writing a tree out as text in writes that a stop ends: every write of the output buffer asks
// whether the work was stopped, a stopped one fails, and libxml2 then writes nothing more, so
// writing out a large tree ends soon after its stop.
#pragma once

#include <libxml/tree.h>
#include <libxml/xmlIO.h>

#include <functional>
#include <string>

namespace qerlin::xml {

// Hands `write` an output buffer that writes into a text through `encoder` (may be null; the
// buffer owns it); `write` writes, closes the buffer and returns what the closing returned. The
// text, or empty when the writing failed or `stopped` held at one of its writes.
std::string WriteOutText(xmlCharEncodingHandlerPtr encoder, const std::function<bool()>& stopped,
                         const std::function<int(xmlOutputBufferPtr)>& write);

// The document as text in `encoding`, or in the encoding its declaration names when null,
// indented or not; empty when `stopped` held at one of the writes.
std::string WriteOutDocument(xmlDocPtr doc, const char* encoding, bool indent,
                             const std::function<bool()>& stopped);

}  // namespace qerlin::xml
