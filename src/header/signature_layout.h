// Layout of the XML signature written into the header: one element per line, indented with one
// TAB per level below Signature, long Base64 values broken into lines of 64 characters. Parts
// of the layout are inside the signed data, so it is applied to the template before signing.
#pragma once

#include <libxml/tree.h>

#include <string>

namespace qerlin {

enum class TextType { Normal, Base64 };

// The formatting callbacks of the signature writer. Levels count from 1 for the Signature
// element, one more for each step down.
class TFormatEvent {
 public:
  // Whitespace for `element` at `level`: `startTagWhitespace` goes into the parent before the
  // element, `endTagWhitespace` inside the element after its content. Both arrive empty.
  static void FormatElement(const xmlNode& element, int level, std::string& startTagWhitespace,
                            std::string& endTagWhitespace);
  // `level` is one more than the level of the element holding `text`.
  static void FormatText(std::string& text, TextType type, int level);
};

// Applies TFormatEvent to `element`, found at `level` of a signature, and to everything inside
// it: whitespace between elements is replaced by the layout's, Base64 values are re-broken.
// Applying it again gives the same tree. The Signature element itself (level 1) gets nothing
// before it.
void LayOutSignatureElement(xmlNode& element, int level);

}  // namespace qerlin
