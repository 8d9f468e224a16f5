#include "packaging/form_code.h"

#include <cstdint>
#include <string_view>

#include "platform/text.h"

namespace qerlin {

namespace {

constexpr size_t kNotFound = std::string_view::npos;

using platform::LowerAscii;

// The scan works on the document's bytes as they are and compares them with only the ASCII
// letters lowered, which finds what a search in a lowered copy finds without copying the text.
class FormCodeScanner {
 public:
  explicit FormCodeScanner(std::string_view raw) : raw_(raw) {}

  // First index at or after `from` where `lowerNeedle` matches.
  size_t find(std::string_view lowerNeedle, size_t from) const {
    if (lowerNeedle.empty() || from >= raw_.size() || raw_.size() - from < lowerNeedle.size())
      return kNotFound;
    const size_t last = raw_.size() - lowerNeedle.size();
    for (size_t i = from; i <= last; ++i) {
      if (LowerAscii(raw_[i]) != lowerNeedle[0]) continue;
      size_t k = 1;
      while (k < lowerNeedle.size() && LowerAscii(raw_[i + k]) == lowerNeedle[k]) ++k;
      if (k == lowerNeedle.size()) return i;
    }
    return kNotFound;
  }

  // The value of the first `name="..."`; the closing quote is looked for from the value's second
  // byte on, so a value is at least one byte long.
  bool attributeValue(std::string_view name, std::string& value) const {
    std::string pattern = std::string(name) + "=\"";
    size_t p = find(pattern, 0);
    if (p == kNotFound) return false;
    size_t start = p + pattern.size();
    size_t q = find("\"", start + 1);
    if (q == kNotFound) return false;
    value.assign(raw_.substr(start, q - start));
    return true;
  }

  // The text of the first element `name`, also when it carries a namespace prefix. The search for
  // the end of the start tag begins one byte after the name.
  bool elementText(std::string name, std::string& value) const {
    size_t p = find("<" + name, 0);
    if (p == kNotFound) {
      size_t colon = find(":" + name, 0);
      if (colon == kNotFound) return false;
      // Walk back to the '<', taking the prefix (and its colon) into the name.
      int64_t back = static_cast<int64_t>(colon);
      while (back >= 0 && raw_[static_cast<size_t>(back)] != '<') {
        name.insert(name.begin(), LowerAscii(raw_[static_cast<size_t>(back)]));
        --back;
      }
      if (back < 0) return false;
      p = static_cast<size_t>(back);
    }
    size_t g = find(">", p + name.size() + 2);
    if (g == kNotFound) return false;
    size_t e = find("</" + name, g + 2);
    if (e == kNotFound) return false;
    value.assign(raw_.substr(g + 1, e - g - 1));
    return true;
  }

 private:
  std::string_view raw_;
};

}  // namespace

bool ReadFormCode(const char* bytes, size_t count, FormCodeValues& values) {
  values = FormCodeValues{};
  if (bytes == nullptr) count = 0;
  FormCodeScanner scanner(std::string_view(bytes == nullptr ? "" : bytes, count));
  if (!scanner.attributeValue("kodsystemowy", values.systemCode)) return false;
  if (!scanner.attributeValue("wersjaschemy", values.schemaVersion)) return false;
  return scanner.elementText("kodformularza", values.formCode);
}

}  // namespace qerlin
