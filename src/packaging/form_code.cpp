#include "packaging/form_code.h"

#include <string_view>

#include "platform/text/text.h"

namespace qerlin {

namespace {

constexpr size_t kNotFound = std::string_view::npos;

using platform::LowerAscii;

// Bytes scanned between two questions whether to go on.
constexpr size_t kPollInterval = size_t{1} << 20;

// The scan works on the document's bytes as they are and compares them with only the ASCII
// letters lowered, which finds what a search in a lowered copy finds without copying the text.
// Every needle's first byte occurs nowhere else in it (a tag's '<', a name's first letter, one
// punctuation byte), so a partial match never hides the start of another: each search is linear.
class FormCodeScanner {
 public:
  FormCodeScanner(std::string_view raw, const std::function<bool()>& interrupted)
      : raw_(raw), interrupted_(interrupted) {}

  // First index at or after `from` where `lowerNeedle` matches.
  size_t find(std::string_view lowerNeedle, size_t from) {
    if (lowerNeedle.empty() || from >= raw_.size() || raw_.size() - from < lowerNeedle.size())
      return kNotFound;
    const size_t last = raw_.size() - lowerNeedle.size();
    for (size_t i = from; i <= last; ++i) {
      poll();
      if (LowerAscii(raw_[i]) != lowerNeedle[0]) continue;
      size_t k = 1;
      while (k < lowerNeedle.size() && LowerAscii(raw_[i + k]) == lowerNeedle[k]) ++k;
      if (k == lowerNeedle.size()) return i;
    }
    return kNotFound;
  }

  // Last index at or before `from` that holds `byte`.
  size_t findBack(char byte, size_t from) {
    for (size_t i = from + 1; i-- > 0;) {
      poll();
      if (raw_[i] == byte) return i;
    }
    return kNotFound;
  }

  // The value of the first `name="..."`; the closing quote is looked for from the value's second
  // byte on, so a value is at least one byte long.
  bool attributeValue(std::string_view name, std::string& value) {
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
  bool elementText(std::string name, std::string& value) {
    size_t p = find("<" + name, 0);
    if (p == kNotFound) {
      size_t colon = find(":" + name, 0);
      if (colon == kNotFound) return false;
      // Back to the '<': the prefix and its colon become part of the name.
      p = findBack('<', colon);
      if (p == kNotFound) return false;
      std::string prefixed;
      prefixed.reserve(colon - p + name.size());
      for (char c : raw_.substr(p + 1, colon - p)) prefixed += LowerAscii(c);
      name = prefixed + name;
    }
    size_t g = find(">", p + name.size() + 2);
    if (g == kNotFound) return false;
    size_t e = find("</" + name, g + 2);
    if (e == kNotFound) return false;
    value.assign(raw_.substr(g + 1, e - g - 1));
    return true;
  }

 private:
  void poll() {
    if (++sincePoll_ < kPollInterval) return;
    sincePoll_ = 0;
    if (interrupted_ && interrupted_()) throw ScanInterrupted();
  }

  std::string_view raw_;
  const std::function<bool()>& interrupted_;
  size_t sincePoll_ = 0;
};

}  // namespace

bool ReadFormCode(const char* bytes, size_t count, FormCodeValues& values,
                  const std::function<bool()>& interrupted) {
  values = FormCodeValues{};
  if (bytes == nullptr) count = 0;
  FormCodeScanner scanner(std::string_view(bytes == nullptr ? "" : bytes, count), interrupted);
  if (!scanner.attributeValue("kodsystemowy", values.systemCode)) return false;
  if (!scanner.attributeValue("wersjaschemy", values.schemaVersion)) return false;
  return scanner.elementText("kodformularza", values.formCode);
}

}  // namespace qerlin
