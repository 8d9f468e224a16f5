/*
 * Checks a JPK file's path before it is used. CheckFileName first confirms through std::filesystem
 * that a regular file stands at the path. It then applies three independent rules to the last path
 * component: its length, its length before the extension and its characters. Each failed rule
 * appends a two-paragraph message to one shared report, so several failures show together. A
 * missing file stops the checks after its single line. Lengths are counted in UTF-16 code units of
 * the name.
 */
#include "xml/file_name_check.h"

#include <filesystem>
#include <system_error>

#include "platform/text/text.h"

namespace qerlin::xml {

namespace {

// Counted over the whole name including its extension, so "a.xm" (4) fails and "a.xml" (5) passes.
constexpr size_t kShortestName = 5;
// Counted over the stem only: a 51-character stem followed by ".xml" passes, and a 52-character
// one fails.
constexpr size_t kLongestStem = 51;

// Only ASCII letters, digits and - . _ pass; a non-ASCII letter such as 'ą' or a space fails.
bool AllowedCharacter(char16_t c) {
  return c == u'-' || c == u'.' || c == u'_' || (c >= u'0' && c <= u'9') ||
         (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
}

// The text after the last '/', or the whole text when nothing follows it.
std::u16string NameOf(const std::u16string& path) {
  const size_t slash = path.rfind(u'/');
  if (slash == std::u16string::npos) return path;
  std::u16string name = path.substr(slash + 1);
  // For "dir/" the part after the slash is empty, so the whole "dir/" is judged as the name.
  return name.empty() ? path : name;
}

// The name without the text from its last '.'.
std::u16string StemOf(const std::u16string& name) {
  // "report.v2.xml" gives "report.v2", ".xml" gives an empty stem, and a name without a dot is its
  // own stem.
  const size_t dot = name.rfind(u'.');
  return dot == std::u16string::npos ? name : name.substr(0, dot);
}

// The two paragraphs of one message are separated by a blank line; whole messages are joined by CR
// LF in CheckFileName.
std::u16string Line(const std::string& first, const std::string& second) {
  return platform::Utf8ToUtf16(first + "\n\n" + second);
}

}  // namespace

FileNameVerdict CheckFileName(const std::u16string& path) {
  FileNameVerdict verdict;
  // An empty path leaves report as nullopt and passed true.
  if (path.empty()) return verdict;
  // From here a report exists even when every rule passes; it then stays an empty string beside
  // passed == true.
  std::u16string& report = verdict.report.emplace();
  // Every added line marks the verdict failed, so passed is false exactly when the report holds
  // text.
  const auto addLine = [&](const std::u16string& line) {
    if (!report.empty()) report += u"\r\n";
    report += line;
    verdict.passed = false;
  };

  const std::string utf8Path = platform::Utf16ToUtf8(path);
  std::error_code ec;
  // The error_code overload keeps a filesystem error from throwing; such an error, a directory and
  // a missing path all give the not-found line.
  if (!std::filesystem::is_regular_file(utf8Path, ec)) {
    addLine(platform::Utf8ToUtf16("Nie znaleziono pliku: " + utf8Path));
    return verdict;
  }
  const std::u16string name = NameOf(path);
  const std::string utf8Name = platform::Utf16ToUtf8(name);
  // The rules below do not return early, so a name that is short and has bad characters gets both
  // lines.
  if (name.size() < kShortestName) {
    addLine(Line("Nazwa pliku " + utf8Name + " jest zbyt krótka.",
                 "Minimalna długość nazwy pliku to 5 znaków."));
  }
  if (StemOf(name).size() > kLongestStem) {
    addLine(Line("Nazwa pliku " + utf8Name + " jest zbyt długa.",
                 "Maksymalna długość nazwy bez rozszerzenia to " + std::to_string(kLongestStem) +
                     " znaków."));
  }
  bool allowed = true;
  for (char16_t c : name) allowed = allowed && AllowedCharacter(c);
  if (!allowed) {
    // A blank would vanish in the host's message; a no-break space shows where it is.
    std::u16string shown = name;
    for (char16_t& c : shown)
      if (c == u' ') c = u'\u00A0';
    addLine(Line("Nazwa pliku " + platform::Utf16ToUtf8(shown) + " zawiera niewłaściwe znaki.",
                 "Dozwolone znaki to: a-z A-Z 0-9 _ . -"));
  }
  return verdict;
}

}  // namespace qerlin::xml
