/*
 * Converts text between UTF-16, UTF-8 and the locale's character set, and supplies ASCII-only case
 * helpers, line and comma-list splitting, secret wiping and errno messages. UTF-8 is read one
 * character at a time by NextCodePoint and written by AppendUtf8; Utf8ToUtf16 and the error path
 * of Convert both rely on NextCodePoint to know how far one character reaches. The locale
 * conversions skip iconv when the codeset is UTF-8 or ASCII, and Convert falls back to AsciiOnly
 * when iconv cannot open the pair. No state is kept between calls.
 */
#include "platform/text/text.h"

#include <iconv.h>
#include <langinfo.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

namespace qerlin::platform {

namespace {

// Writes one code point as 1 to 4 bytes, chosen by its size; for example U+00E9 (233) gives
// 0xC0|(233>>6) = 0xC3, then 0x80|(233&0x3F) = 0xA9.
void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one UTF-8 sequence at `i`; malformed input yields U+FFFD and skips one byte.
char32_t NextCodePoint(std::string_view s, size_t& i) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char b0 = byte(i);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  // The lead byte sets the sequence length. A continuation byte (0x80-0xBF) or the overlong
  // two-byte leads 0xC0 and 0xC1 give 0 and are replaced.
  int length = b0 >= 0xF0 && b0 < 0xF5 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC2 && b0 < 0xE0 ? 2 : 0;
  if (length == 0 || i + length > s.size()) {
    ++i;
    return kReplacement;
  }
  // 0x7F >> length keeps just the payload bits of the lead byte: 0x1F for 2 bytes, 0x0F for 3,
  // 0x07 for 4.
  char32_t cp = b0 & (0x7F >> length);
  for (int k = 1; k < length; ++k) {
    unsigned char b = byte(i + k);
    if ((b & 0xC0) != 0x80) {
      ++i;
      return kReplacement;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  // Two-byte overlongs were already refused through their lead byte; three- and four-byte ones are
  // caught here by value. Each failure moves on by only one byte, so the following bytes are read
  // afresh.
  bool overlong = (length == 3 && cp < 0x800) || (length == 4 && cp < 0x10000);
  if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return kReplacement;
  }
  i += length;
  return cp;
}

// ASCII names count as UTF-8 because ASCII is a subset of it, so no conversion is needed in either
// direction.
bool IsUtf8Codeset(const char* codeset) {
  if (codeset == nullptr) return true;
  for (const char* name : {"UTF-8", "utf8", "ANSI_X3.4-1968", "ASCII"})
    if (EqualsIgnoreAsciiCase(codeset, name)) return true;
  return false;
}

// Closes the iconv descriptor on every return path of Convert.
struct IconvCloser {
  void operator()(iconv_t cd) const { iconv_close(cd); }
};

// Keeps ASCII and marks every other byte: the fallback when iconv knows neither side.
std::string AsciiOnly(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (static_cast<unsigned char>(c) >= 0x80) c = '?';
  }
  return out;
}

// Converts with iconv; a character the target lacks, or an invalid byte, becomes one '?'
// ("//TRANSLIT" is not portable enough to rely on for that).
std::string Convert(std::string_view text, const char* from, const char* to) {
  iconv_t raw = iconv_open(to, from);
  // iconv_open reports failure as (iconv_t)-1, not as null.
  if (raw == reinterpret_cast<iconv_t>(-1)) return AsciiOnly(text);
  std::unique_ptr<void, IconvCloser> cd(raw);
  const bool fromUtf8 = EqualsIgnoreAsciiCase(from, "UTF-8");
  std::string out;
  out.reserve(text.size() * 2);
  // iconv takes a non-const char**, but it only reads the input.
  char* in = const_cast<char*>(text.data());
  size_t inLeft = text.size();
  char buffer[4096];
  auto drain = [&](char* end) { out.append(buffer, static_cast<size_t>(end - buffer)); };
  while (inLeft > 0) {
    char* outPtr = buffer;
    size_t outLeft = sizeof buffer;
    size_t rc = iconv(cd.get(), &in, &inLeft, &outPtr, &outLeft);
    // errno is saved before drain, because the string append can allocate and change errno.
    const int error = errno;
    drain(outPtr);
    // E2BIG only means the 4 KiB buffer filled; it has been drained, so the loop simply calls
    // again. On success inLeft is 0 and the loop ends.
    if (rc != static_cast<size_t>(-1) || error == E2BIG) continue;
    // An invalid, incomplete or unconvertible character: mark it and go on after it.
    size_t skip = 1;
    // From UTF-8, one '?' replaces a whole character. For example "€" (E2 82 AC) sent to a target
    // that lacks it skips 3 bytes, not 1. An incomplete sequence at the end skips one byte per
    // turn.
    if (fromUtf8) {
      skip = 0;
      NextCodePoint(std::string_view(in, inLeft), skip);  // one whole character, or one bad byte
    }
    out += '?';
    in += skip;
    inLeft -= skip;
  }
  // Return a stateful encoding to its initial state.
  char* outPtr = buffer;
  size_t outLeft = sizeof buffer;
  // A call with null input writes any shift sequence the target needs to end in its initial state.
  iconv(cd.get(), nullptr, nullptr, &outPtr, &outLeft);
  drain(outPtr);
  return out;
}

}  // namespace

std::string Utf16ToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t unit = text[i];
    // A high surrogate followed by a low one is combined. For example D83D DE00 gives 0x10000 +
    // (0x3D<<10) + 0x200 = 0x1F600.
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      char32_t cp = 0x10000 + ((unit - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      AppendUtf8(out, cp);
      ++i;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      AppendUtf8(out, kReplacement);
    } else {
      AppendUtf8(out, unit);
    }
  }
  return out;
}

std::string Utf16ToUtf8(const char16_t* text) {
  if (text == nullptr) return {};
  return Utf16ToUtf8(std::u16string_view(text));
}

std::u16string Utf8ToUtf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    char32_t cp = NextCodePoint(text, i);
    // Code points above the BMP are split again. For example 0x1F600 - 0x10000 = 0xF600 gives
    // 0xD800+0x3D and 0xDC00+0x200. U+FFFD from bad input fits in one unit.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  return out;
}

std::string LocaleToUtf8(const char* text) {
  if (text == nullptr) return {};
  // The codeset comes from the current LC_CTYPE locale at the moment of the call.
  const char* codeset = nl_langinfo(CODESET);
  if (IsUtf8Codeset(codeset)) return text;
  return Convert(text, codeset, "UTF-8");
}

std::string Utf8ToLocale(std::string_view text) {
  const char* codeset = nl_langinfo(CODESET);
  if (IsUtf8Codeset(codeset)) return std::string(text);
  return Convert(text, "UTF-8", codeset);
}

std::vector<std::string> SplitLines(std::string_view text) {
  std::vector<std::string> lines;
  std::string line;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c != '\r' && c != '\n') {
      line += c;
      continue;
    }
    // CR LF is consumed as one break, so "a\r\n\r\nb" gives "a", "", "b". A lone "\n" gives one
    // empty line.
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    lines.push_back(std::move(line));
    line.clear();
  }
  // Only a non-empty tail is added, so "a\n" yields just {"a"}.
  if (!line.empty()) lines.push_back(std::move(line));
  return lines;
}

std::vector<std::string> SplitCommaText(std::string_view text) {
  std::vector<std::string> items;
  size_t pos = 0;
  while (pos < text.size()) {
    std::string item;
    // An unterminated quote runs to the end of the text. After a closing quote, pos stops at the
    // next character, so "a"x,y gives a, x, y.
    if (text[pos] == '"') {
      ++pos;
      while (pos < text.size()) {
        if (text[pos] == '"') {
          if (pos + 1 < text.size() && text[pos + 1] == '"') {
            item += '"';
            pos += 2;
            continue;
          }
          ++pos;
          break;
        }
        item += text[pos++];
      }
    } else {
      const size_t comma = text.find(',', pos);
      const size_t stop = comma == std::string_view::npos ? text.size() : comma;
      // Between two commas this gives an empty item: "a,,b" yields a, "", b.
      item = text.substr(pos, stop - pos);
      pos = stop;
    }
    items.push_back(std::move(item));
    if (pos < text.size() && text[pos] == ',') {
      ++pos;
      // Only a trailing comma adds the empty last item; otherwise the loop reads the next item.
      if (pos == text.size()) items.emplace_back();
    }
  }
  return items;
}

void SecureWipe(std::string& secret) {
  // OPENSSL_cleanse overwrites the bytes up to size() in a way the compiler may not drop; clear()
  // then empties the string.
  OPENSSL_cleanse(secret.data(), secret.size());
  secret.clear();
}

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string UpperAscii(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool EqualsIgnoreAsciiCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return LowerAscii(x) == LowerAscii(y);
         });
}

bool StartsWithIgnoreAsciiCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         EqualsIgnoreAsciiCase(text.substr(0, prefix.size()), prefix);
}

std::string ErrnoText(int error) {
  char buffer[256];
  // The GNU strerror_r: returns the text, in `buffer` or in static storage of its own.
  return strerror_r(error, buffer, sizeof buffer);
}

std::string ErrnoReason(int error) {
  switch (error) {
    case EACCES:
    case EPERM:
      return "brak uprawnień";
    case ENOENT:
      return "nie ma takiego pliku ani folderu";
    case ENOTDIR:
      return "część ścieżki nie jest folderem";
    case EISDIR:
      return "to jest folder";
    case ELOOP:
      return "zbyt wiele dowiązań symbolicznych po drodze";
    case ENAMETOOLONG:
      return "za długa nazwa";
    case ENOSPC:
    case EDQUOT:
      return "brak miejsca na dysku";
    case EROFS:
      return "system plików jest tylko do odczytu";
    case EIO:
      return "błąd wejścia-wyjścia";
    default:
      // Other errno values fall back to the number plus the system's own text.
      return "błąd systemu " + std::to_string(error) + " (" + ErrnoText(error) + ")";
  }
}

}  // namespace qerlin::platform
