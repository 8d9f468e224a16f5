#include "certificates/auth_data.h"

#include <array>
#include <chrono>
#include <limits>
#include <vector>

#include "platform/text.h"

namespace qerlin {

namespace AuthDataFormatSettings {

namespace {

// Days from 1970-01-01 (proleptic Gregorian calendar), after H. Hinnant's civil algorithms.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

struct Civil {
  int64_t year;
  unsigned month, day;
};

Civil CivilFromDays(int64_t z) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return {static_cast<int64_t>(yoe) + era * 400 + (m <= 2), m, d};
}

// Day zero, 1899-12-30, counted from 1970-01-01.
constexpr int64_t kDayZero = -25569;

bool IsLeap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned DaysInMonth(int64_t y, unsigned m) {
  static constexpr std::array<unsigned, 12> kDays{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Reads 1..maxDigits digits at `pos`; returns the count read (0 when none).
size_t ReadNumber(std::string_view text, size_t pos, size_t maxDigits, unsigned& value) {
  size_t n = 0;
  value = 0;
  while (pos + n < text.size() && n < maxDigits && IsDigit(text[pos + n])) {
    value = value * 10 + static_cast<unsigned>(text[pos + n] - '0');
    ++n;
  }
  return n;
}

int CurrentYear() {
  const auto today = std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now());
  return static_cast<int>(std::chrono::year_month_day(today).year());
}

std::string PadNumber(uint64_t value, size_t width) {
  std::string digits = std::to_string(value);
  if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
  return digits;
}

}  // namespace

TDayNumber DayNumberFromDate(int year, unsigned month, unsigned day) {
  return static_cast<TDayNumber>(DaysFromCivil(year, month, day) - kDayZero);
}

std::string FormatDate(TDayNumber day) {
  const Civil c = CivilFromDays(static_cast<int64_t>(day) + kDayZero);
  std::string year = c.year < 0 ? "-" + PadNumber(static_cast<uint64_t>(-c.year), 4)
                                : PadNumber(static_cast<uint64_t>(c.year), 4);
  return year + "-" + PadNumber(c.month, 2) + "-" + PadNumber(c.day, 2);
}

std::optional<TDayNumber> ParseDateAtStart(std::string_view text) {
  unsigned year = 0, month = 0, day = 0;
  size_t pos = 0;
  const size_t yearDigits = ReadNumber(text, pos, 4, year);
  if (yearDigits == 0) return std::nullopt;
  pos += yearDigits;
  if (pos >= text.size() || text[pos] != '-') return std::nullopt;
  ++pos;
  const size_t monthDigits = ReadNumber(text, pos, 2, month);
  if (monthDigits == 0) return std::nullopt;
  pos += monthDigits;
  if (pos >= text.size() || text[pos] != '-') return std::nullopt;
  ++pos;
  const size_t dayDigits = ReadNumber(text, pos, 2, day);
  if (dayDigits == 0) return std::nullopt;
  pos += dayDigits;
  if (pos < text.size() && IsDigit(text[pos])) return std::nullopt;

  if (yearDigits <= 2) {
    // Two-digit years fall within the 100 years that start 50 years before the current one.
    const int base = CurrentYear() - 50;
    int full = static_cast<int>(year) + base / 100 * 100;
    if (full < base) full += 100;
    year = static_cast<unsigned>(full);
  }
  if (year < 1 || year > 9999 || month < 1 || month > 12) return std::nullopt;
  if (day < 1 || day > DaysInMonth(year, month)) return std::nullopt;
  return DayNumberFromDate(static_cast<int>(year), month, day);
}

std::string FormatAmount(TCurrency amount) {
  // Work on the magnitude as unsigned so the most negative amount has no overflow.
  const bool negative = amount < 0;
  const uint64_t magnitude =
      negative ? uint64_t{0} - static_cast<uint64_t>(amount) : static_cast<uint64_t>(amount);
  const uint64_t hundredths = magnitude / 100 + (magnitude % 100 >= 50 ? 1 : 0);
  std::string text = std::to_string(hundredths / 100) + "." + PadNumber(hundredths % 100, 2);
  if (negative && hundredths != 0) text.insert(0, "-");
  return text;
}

std::optional<TCurrency> ParseAmount(std::string_view text) {
  size_t begin = 0, end = text.size();
  while (begin < end && text[begin] == ' ') ++begin;
  while (end > begin && text[end - 1] == ' ') --end;
  text = text.substr(begin, end - begin);
  if (text.empty()) return std::nullopt;

  bool negative = false;
  size_t pos = 0;
  if (text[0] == '-' || text[0] == '+') {
    negative = text[0] == '-';
    ++pos;
  }
  // Ten-thousandths, kept below 2^64 while reading (the range check comes at the end).
  constexpr uint64_t kLimit = static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + 1;
  uint64_t units = 0;
  size_t digits = 0;
  for (; pos < text.size() && IsDigit(text[pos]); ++pos, ++digits) {
    units = units * 10 + static_cast<uint64_t>(text[pos] - '0');
    if (units > kLimit / 10000) return std::nullopt;
  }
  units *= 10000;
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    uint64_t scale = 1000;
    bool roundUp = false;
    for (size_t fraction = 0; pos < text.size() && IsDigit(text[pos]);
         ++pos, ++digits, ++fraction) {
      const uint64_t digit = static_cast<uint64_t>(text[pos] - '0');
      if (fraction < 4) {
        units += digit * scale;
        scale /= 10;
      } else if (fraction == 4) {
        roundUp = digit >= 5;
      }
    }
    if (roundUp) ++units;
  }
  if (digits == 0 || pos != text.size()) return std::nullopt;
  if (units > kLimit || (!negative && units == kLimit)) return std::nullopt;
  if (negative) return static_cast<TCurrency>(uint64_t{0} - units);
  return static_cast<TCurrency>(units);
}

}  // namespace AuthDataFormatSettings

namespace {

void Replace(std::string& field, const std::string& value) {
  if (&field == &value) return;
  platform::SecureWipe(field);
  field = value;
}

// One item of the comma text: quoted when it holds a comma or a double quote.
std::string QuoteItem(const std::string& item) {
  if (item.find_first_of(",\"") == std::string::npos) return item;
  std::string quoted = "\"";
  for (char c : item) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

// Splits at commas only. A quoted item runs to its closing quote ("" inside stands for one
// quote); what follows a closing quote up to the next comma starts an item of its own. A comma
// at the very end adds an empty item.
std::vector<std::string> SplitItems(const std::string& text) {
  std::vector<std::string> items;
  size_t pos = 0;
  while (pos < text.size()) {
    std::string item;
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
      const size_t stop = comma == std::string::npos ? text.size() : comma;
      item = text.substr(pos, stop - pos);
      pos = stop;
    }
    items.push_back(std::move(item));
    if (pos < text.size() && text[pos] == ',') {
      ++pos;
      if (pos == text.size()) items.emplace_back();
    }
  }
  return items;
}

// The value of the first item whose name (the part before its first "=") is `key`.
std::optional<std::string> ValueOf(const std::vector<std::string>& items, std::string_view key) {
  for (const std::string& item : items) {
    const size_t eq = item.find('=');
    if (eq == std::string::npos) continue;
    if (platform::EqualsIgnoreAsciiCase(std::string_view(item).substr(0, eq), key))
      return item.substr(eq + 1);
  }
  return std::nullopt;
}

void WipeItems(std::vector<std::string>& items) {
  for (std::string& item : items) platform::SecureWipe(item);
}

}  // namespace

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
  WipeAll();
  FNIP = std::move(other.FNIP);
  FPESEL = std::move(other.FPESEL);
  FImie = std::move(other.FImie);
  FNazwisko = std::move(other.FNazwisko);
  FAsComma = std::move(other.FAsComma);
  FDataUrodzenia = other.FDataUrodzenia;
  FKwota = other.FKwota;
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
  FDataUrodzenia = 0;
  FKwota = 0;
}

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
    if (!text.empty()) text += ',';
    std::string quoted = QuoteItem(item);
    text += quoted;
    platform::SecureWipe(quoted);
    platform::SecureWipe(item);
  }
  platform::SecureWipe(FAsComma);
  FAsComma = std::move(text);
  return FAsComma;
}

bool TAuthData::IsEmpty() const {
  return !((!FNIP.empty() || !FPESEL.empty()) && !FImie.empty() && !FNazwisko.empty() &&
           FDataUrodzenia != 0);
}

void TAuthData::SetAsComma(const std::string& text) {
  Replace(FAsComma, text);
  std::vector<std::string> items = SplitItems(text);
  auto take = [&items](std::string& field, std::string_view key) {
    std::optional<std::string> value = ValueOf(items, key);
    Replace(field, value.value_or(std::string()));
    if (value) platform::SecureWipe(*value);
  };
  take(FNIP, "NIP");
  take(FPESEL, "PESEL");
  take(FImie, "IMIEPIERWSZE");
  take(FNazwisko, "NAZWISKO");
  if (std::optional<std::string> date = ValueOf(items, "DATAURODZENIA")) {
    if (auto day = AuthDataFormatSettings::ParseDateAtStart(*date)) FDataUrodzenia = *day;
    platform::SecureWipe(*date);
  }
  if (std::optional<std::string> amount = ValueOf(items, "KWOTA")) {
    if (auto value = AuthDataFormatSettings::ParseAmount(*amount)) FKwota = *value;
    platform::SecureWipe(*amount);
  }
  WipeItems(items);
}

void TAuthData::SetNIP(const std::string& value) {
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

bool IsAsciiDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// Every character a digit or "-", with exactly three "-".
bool DigitsWithThreeDashes(std::u16string_view s) {
  int dashes = 0;
  for (char16_t c : s) {
    if (c == u'-') ++dashes;
    else if (!IsAsciiDigit(c)) return false;
  }
  return dashes == 3;
}

bool AllDigits(std::u16string_view s) {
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
  if (s.size() == 11 && AllDigits(s)) return kNipPeselPESEL;
  switch (s.size()) {
    case 10:
      if (AllDigits(s)) return kNipPeselNIP;
      break;
    case 13:
      if (DigitsWithThreeDashes(s)) return kNipPeselNIP;
      break;
    case 12:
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
