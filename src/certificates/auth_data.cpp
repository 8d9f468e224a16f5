/*
 * Implements the authorizing-data record: fixed date and amount formats, conversion to and from a
 * comma text of KEY=value items, a check for text fields that XML cannot carry, and a shape-only
 * NIP/PESEL classifier. Text fields are overwritten with platform::SecureWipe before they are
 * replaced or dropped, and so are the temporary copies made while reading or building the comma
 * text. Every setter empties FAsComma, so the cached text is rebuilt by the next GetAsComma.
 * GetAsComma and SetAsComma use the same six keys and the same Settings().
 */
#include "certificates/auth_data.h"

#include <utility>
#include <vector>

#include "platform/immortal.h"
#include "platform/text/text.h"

namespace qerlin {

namespace AuthDataFormatSettings {

// Built once, on the first call; C++ makes this static's initialization thread-safe. Later changes
// to the process's settings do not reach it, and every call returns the same object.
const platform::FormatSettings& Settings() {
  static platform::Immortal<const platform::FormatSettings> settings([] {
    // The defaults' formats over the process's settings (copied, not assigned from literals,
    // which makes GCC 12 warn falsely: -Wrestrict).
    const platform::FormatSettings fixed;
    // Starts from the process's settings, so only the short date format, the date separator and
    // the decimal separator come from a default-constructed FormatSettings; every other field
    // keeps the process's value.
    platform::FormatSettings s = platform::ProcessFormatSettings();
    s.ShortDateFormat = fixed.ShortDateFormat;
    s.DateSeparator = fixed.DateSeparator;
    s.DecimalSeparator = fixed.DecimalSeparator;
    return s;
  }());
  return *settings;
}

TDayNumber DayNumberFromDate(int year, unsigned month, unsigned day) {
  return platform::DayNumberFromDate(year, month, day);
}

std::string FormatDate(TDayNumber day) { return platform::FormatShortDate(day, Settings()); }

std::optional<TDayNumber> ParseDateAtStart(std::string_view text) {
  // The current year goes to the scanner with the fixed settings. A failed scan gives nullopt; on
  // success only the scanned day is returned.
  const auto scanned = platform::ScanDate(text, Settings(), platform::CurrentYear());
  if (!scanned) return std::nullopt;
  return scanned->day;
}

std::string FormatAmount(TCurrency amount) {
  // Two decimals: an amount of 12345 ten-thousandths formats as "1.23".
  return platform::FormatAmountFixed(amount, 2, Settings());
}

std::optional<TCurrency> ParseAmount(std::string_view text) {
  return platform::ParseAmount(text, Settings());
}

}  // namespace AuthDataFormatSettings

namespace {

void Replace(std::string& field, const std::string& value) {
  // Without this check, Replace(FAsComma, FAsComma) would wipe the value before copying it and
  // leave the field empty.
  if (&field == &value) return;
  platform::SecureWipe(field);
  field = value;
}

// One item of the comma text: quoted when it holds a comma or a double quote.
std::string QuoteItem(const std::string& item) {
  // An item with neither a comma nor a double quote passes unchanged. Otherwise the whole item,
  // key included, is enclosed in double quotes and inner quotes are doubled: x"y becomes "x""y".
  if (item.find_first_of(",\"") == std::string::npos) return item;
  std::string quoted = "\"";
  for (char c : item) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

// The value of the first item whose name (the part before its first "=") is `key`.
std::optional<std::string> ValueOf(const std::vector<std::string>& items, std::string_view key) {
  for (const std::string& item : items) {
    const size_t eq = item.find('=');
    // An item without "=" has no name and is skipped; with duplicate keys the first item wins.
    if (eq == std::string::npos) continue;
    // Only the text before the first "=" is compared, ignoring ASCII case, so the value may hold
    // "=": item "nip=1=2" with key "NIP" gives "1=2".
    if (platform::EqualsIgnoreAsciiCase(std::string_view(item).substr(0, eq), key))
      return item.substr(eq + 1);
  }
  return std::nullopt;
}

void WipeItems(std::vector<std::string>& items) {
  for (std::string& item : items) platform::SecureWipe(item);
}

// Tells AuthDataRefusal which of its two messages to give.
enum class TextFault { None, ControlCharacter, OtherCharacter };

// The first character of the UTF-8 text that XML cannot carry as given: a control character
// (U+0000-U+001F, U+007F-U+009F), or one of the non-characters U+FFFE and U+FFFF or a byte that
// is not part of a well-formed sequence. Decoded in place: the text is personal data.
TextFault FirstUnwritableCharacter(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    // The sequence length comes from the lead byte. A continuation byte (0x80-0xBF), 0xC0, 0xC1
    // and 0xF5 and above get length 0 and fail; 0xC3 gives 2.
    const size_t length = lead < 0x80                   ? 1
                          : lead >= 0xC2 && lead < 0xE0 ? 2
                          : lead >= 0xE0 && lead < 0xF0 ? 3
                          : lead >= 0xF0 && lead < 0xF5 ? 4
                                                        : 0;
    // A sequence cut off by the end of the text also fails.
    if (length == 0 || i + length > text.size()) return TextFault::OtherCharacter;
    // The mask keeps the lead byte's payload bits: 0x1F for two bytes, 0x0F for three, 0x07 for
    // four. For C3 A9: 0xC3 & 0x1F = 3, then (3 << 6) | 0x29 = 0xE9.
    char32_t cp = length == 1 ? lead : lead & (0x7F >> length);
    for (size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return TextFault::OtherCharacter;
      cp = (cp << 6) | (next & 0x3F);
    }
    // Two-byte overlongs are already excluded by the 0xC2 lower bound, so only three- and
    // four-byte forms are checked: E0 80 80 decodes to 0, below 0x800.
    const bool overlong = (length == 3 && cp < 0x800) || (length == 4 && cp < 0x10000);
    // Also refused: code points past U+10FFFF (F4 90 80 80 gives 0x110000) and UTF-16 surrogates.
    if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) || cp == 0xFFFE || cp == 0xFFFF)
      return TextFault::OtherCharacter;
    // Tab, CR and LF fall in the first range, so multi-line text is refused. The faults are
    // checked byte by byte in text order, so the first bad character decides the result.
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return TextFault::ControlCharacter;
    i += length;
  }
  return TextFault::None;
}

}  // namespace

// Replace overwrites each old text before copying; the two numbers are copied plainly.
TAuthData& TAuthData::operator=(const TAuthData& other) {
  if (this == &other) return *this;
  Replace(FNIP, other.FNIP);
  Replace(FPESEL, other.FPESEL);
  Replace(FImie, other.FImie);
  Replace(FNazwisko, other.FNazwisko);
  Replace(FAsComma, other.FAsComma);
  FDataUrodzenia = other.FDataUrodzenia;
  FKwota = other.FKwota;
  return *this;
}

TAuthData& TAuthData::operator=(TAuthData&& other) noexcept {
  if (this == &other) return *this;
  // Wipes this record's texts before the moves release their old buffers.
  WipeAll();
  FNIP = std::move(other.FNIP);
  FPESEL = std::move(other.FPESEL);
  FImie = std::move(other.FImie);
  FNazwisko = std::move(other.FNazwisko);
  FAsComma = std::move(other.FAsComma);
  FDataUrodzenia = other.FDataUrodzenia;
  FKwota = other.FKwota;
  // A moved-from string holds unspecified contents, so they are wiped too. The date and amount are
  // zeroed, which leaves `other` empty by IsEmpty.
  other.Clear();
  return *this;
}

TAuthData::~TAuthData() { WipeAll(); }

void TAuthData::WipeAll() {
  platform::SecureWipe(FNIP);
  platform::SecureWipe(FPESEL);
  platform::SecureWipe(FImie);
  platform::SecureWipe(FNazwisko);
  platform::SecureWipe(FAsComma);
}

void TAuthData::Clear() {
  WipeAll();
  // A zero birth date makes IsEmpty true.
  FDataUrodzenia = 0;
  FKwota = 0;
}

// Items are written in a fixed order with all six keys, empty values included. A record with every
// field empty gives NIP=,PESEL=,IMIEPIERWSZE=,NAZWISKO=,DATAURODZENIA=1899-12-30,KWOTA=0.00.
const std::string& TAuthData::GetAsComma() {
  std::string items[] = {
      "NIP=" + FNIP,
      "PESEL=" + FPESEL,
      "IMIEPIERWSZE=" + FImie,
      "NAZWISKO=" + FNazwisko,
      "DATAURODZENIA=" + AuthDataFormatSettings::FormatDate(FDataUrodzenia),
      "KWOTA=" + AuthDataFormatSettings::FormatAmount(FKwota),
  };
  std::string text;
  for (std::string& item : items) {
    // The separator goes between items, never before the first.
    if (!text.empty()) text += ',';
    std::string quoted = QuoteItem(item);
    text += quoted;
    // Both the quoted copy and the item hold personal data, so both are wiped once appended.
    platform::SecureWipe(quoted);
    platform::SecureWipe(item);
  }
  // The previous comma text is wiped before the move replaces its buffer.
  platform::SecureWipe(FAsComma);
  FAsComma = std::move(text);
  return FAsComma;
}

bool TAuthData::IsEmpty() const {
  // Either number will do: NIP "1" with PESEL empty, both names set and birth date 1 gives false.
  // A zero birth date alone makes it true.
  return !((!FNIP.empty() || !FPESEL.empty()) && !FImie.empty() && !FNazwisko.empty() &&
           FDataUrodzenia != 0);
}

// FAsComma keeps the text as given. A missing key empties its text field, while a missing or
// unreadable date or amount keeps its previous value. Passing the record's own FAsComma works,
// because Replace skips the aliased copy and `text` stays intact.
void TAuthData::SetAsComma(const std::string& text) {
  Replace(FAsComma, text);
  std::vector<std::string> items = platform::SplitCommaText(text);
  auto take = [&items](std::string& field, std::string_view key) {
    std::optional<std::string> value = ValueOf(items, key);
    Replace(field, value.value_or(std::string()));
    // The value copy found by ValueOf is wiped once it has been copied into the field.
    if (value) platform::SecureWipe(*value);
  };
  take(FNIP, "NIP");
  take(FPESEL, "PESEL");
  take(FImie, "IMIEPIERWSZE");
  take(FNazwisko, "NAZWISKO");
  if (std::optional<std::string> date = ValueOf(items, "DATAURODZENIA")) {
    // Only the start has to be a date: "2001-02-03x" still sets the day, because the day is not
    // followed by a digit.
    if (auto day = AuthDataFormatSettings::ParseDateAtStart(*date)) FDataUrodzenia = *day;
    platform::SecureWipe(*date);
  }
  if (std::optional<std::string> amount = ValueOf(items, "KWOTA")) {
    if (auto value = AuthDataFormatSettings::ParseAmount(*amount)) FKwota = *value;
    platform::SecureWipe(*amount);
  }
  // The split items still hold the personal data and are wiped before they go.
  WipeItems(items);
}

std::optional<std::string> AuthDataRefusal(const TAuthData& data) {
  // Only the four text fields are checked, in this order; the first one with a fault decides the
  // message, which names its comma-text key and says whether a control character or another
  // character was found.
  const std::pair<const char*, const std::string*> fields[] = {
      {"NIP", &data.FNIP},
      {"PESEL", &data.FPESEL},
      {"IMIEPIERWSZE", &data.FImie},
      {"NAZWISKO", &data.FNazwisko},
  };
  for (const auto& [key, value] : fields) {
    const TextFault fault = FirstUnwritableCharacter(*value);
    if (fault == TextFault::None) continue;
    return std::string("Dane autoryzujące odrzucone: pole ") + key +
           (fault == TextFault::ControlCharacter ? " zawiera znak sterujący."
                                                 : " zawiera niedozwolony znak.");
  }
  return std::nullopt;
}

void TAuthData::SetNIP(const std::string& value) {
  // Each setter empties FAsComma, so a comma text made before the change cannot be read back;
  // GetAsComma rebuilds it.
  Replace(FNIP, value);
  platform::SecureWipe(FAsComma);
}

void TAuthData::SetPESEL(const std::string& value) {
  Replace(FPESEL, value);
  platform::SecureWipe(FAsComma);
}

void TAuthData::SetImie(const std::string& value) {
  Replace(FImie, value);
  platform::SecureWipe(FAsComma);
}

void TAuthData::SetNazwisko(const std::string& value) {
  Replace(FNazwisko, value);
  platform::SecureWipe(FAsComma);
}

void TAuthData::SetDataUrodzenia(TDayNumber value) {
  FDataUrodzenia = value;
  platform::SecureWipe(FAsComma);
}

void TAuthData::SetKwota(TCurrency value) {
  FKwota = value;
  platform::SecureWipe(FAsComma);
}

namespace {

// Only ASCII digits count; other Unicode digits do not.
bool IsAsciiDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// Every character a digit or "-", with exactly three "-".
bool DigitsWithThreeDashes(std::u16string_view s) {
  // The positions of the dashes are not checked: "123-456-78-90" passes, and so does
  // "---1234567890".
  int dashes = 0;
  for (char16_t c : s) {
    if (c == u'-') ++dashes;
    else if (!IsAsciiDigit(c)) return false;
  }
  return dashes == 3;
}

bool AllDigits(std::u16string_view s) {
  // An empty view gives true, but the callers only pass views of length 10 or more.
  for (char16_t c : s)
    if (!IsAsciiDigit(c)) return false;
  return true;
}

}  // namespace

int RozpoznajNIPPESEL(std::string_view text) {
  if (text.empty()) return kNipPeselEmpty;
  // Lengths count characters as the host's UTF-16 text does.
  const std::u16string wide = platform::Utf8ToUtf16(text);
  const std::u16string_view s = wide;
  // No case in the switch has length 11, so eleven digits can only be a PESEL.
  if (s.size() == 11 && AllDigits(s)) return kNipPeselPESEL;
  switch (s.size()) {
    case 10:
      if (AllDigits(s)) return kNipPeselNIP;
      break;
    case 13:
      if (DigitsWithThreeDashes(s)) return kNipPeselNIP;
      break;
    case 12:
      // The first two units are not inspected at all: "PL1234567890" and "121234567890" both give
      // NIP.
      if (AllDigits(s.substr(2))) return kNipPeselNIP;
      break;
    case 15:
      if (DigitsWithThreeDashes(s.substr(2))) return kNipPeselNIP;
      break;
    default:
      break;
  }
  return kNipPeselNeither;
}

}  // namespace qerlin
