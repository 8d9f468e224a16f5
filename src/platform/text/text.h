// Text at the boundary: UTF-16 for the wide exports, the locale's character set for the "A"
// exports; UTF-8 everywhere inside.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qerlin::platform {

// Null reads as empty. Unpaired surrogates become U+FFFD.
std::string Utf16ToUtf8(const char16_t* text);
std::string Utf16ToUtf8(std::u16string_view text);
std::u16string Utf8ToUtf16(std::string_view text);
// NUL-terminated text in the locale's character set (nl_langinfo(CODESET)) to UTF-8; null reads
// as empty; the C locale's ASCII is read as UTF-8.
std::string LocaleToUtf8(const char* text);
// UTF-8 to the locale's character set (characters it lacks become '?').
std::string Utf8ToLocale(std::string_view text);

// A UTF-16 text handed to the host: its own heap node, so the pointer stays valid for as long
// as the owner keeps it, whatever happens to the containers that hold owners.
class HostText {
 public:
  HostText() : text_(std::make_unique<std::u16string>()) {}
  explicit HostText(std::u16string text)
      : text_(std::make_unique<std::u16string>(std::move(text))) {}
  explicit HostText(std::string_view utf8) : HostText(Utf8ToUtf16(utf8)) {}
  // The text's storage never moves while this owner (or the one it was moved into) lives.
  const char16_t* c_str() const { return text_ ? text_->c_str() : u""; }
  const std::u16string& str() const { return text_ ? *text_ : Empty(); }

 private:
  static const std::u16string& Empty() {
    static const std::u16string empty;
    return empty;
  }
  std::unique_ptr<std::u16string> text_;
};

// The lines of a text as a string list reads them: CR LF, LF and CR all end a line, and a final
// line break adds no empty line.
std::vector<std::string> SplitLines(std::string_view text);

// Comparisons and case changes that touch only the ASCII letters A-Z and a-z (never the locale's
// rules, in which "I" and "i" need not be one letter): keywords, switches, header names, charset
// names, element names.
char LowerAscii(char c);
std::string UpperAscii(std::string text);
bool EqualsIgnoreAsciiCase(std::string_view a, std::string_view b);
bool StartsWithIgnoreAsciiCase(std::string_view text, std::string_view prefix);

// The value of a hexadecimal digit (either case); -1 for any other character.
int HexDigitValue(char c);

// The text of an errno value; safe on any thread (strerror is not).
std::string ErrnoText(int error);
// Why a file operation failed, by its errno, in Polish ("brak uprawnień"); the system's own text
// for the rare ones.
std::string ErrnoReason(int error);

// The items of a comma text: split at commas only, nothing trimmed (blanks belong to the items).
// An item that begins with a double quote runs to its closing quote ("" inside stands for one
// quote); what follows a closing quote up to the next comma starts an item of its own. A comma
// at the very end adds an empty item; an empty text has no items.
std::vector<std::string> SplitCommaText(std::string_view text);

// Overwrites a buffer that held a secret before it is freed or reused.
void SecureWipe(std::string& secret);

}  // namespace qerlin::platform
