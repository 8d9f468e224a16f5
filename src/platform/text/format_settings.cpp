/*
 * Converts between day numbers, amounts and text under a FormatSettings, and builds those settings
 * from the user's locale. The locale's strftime date format is split by ReadStrftimeDate into
 * fields and literals, and FormatSettingsFromLocale accepts it only as field, separator, field,
 * separator, field. LocaleDefaults keeps that result from the first call, with the window 95.
 * ProcessFormatSettings and ReplaceProcessFormatSettings share one replacement slot under
 * SettingsMutex, so a test's settings win until nullopt is put back. Dates pass through
 * civil-calendar arithmetic shifted by kDayZero, and amounts are handled as unsigned magnitudes of
 * ten-thousandths so the most negative one does not overflow.
 */
#include "platform/text/format_settings.h"

#include <langinfo.h>
#include <locale.h>

#include <array>
#include <ctime>
#include <limits>
#include <mutex>
#include <type_traits>
#include <vector>

#include "platform/handle.h"
#include "platform/immortal.h"
#include "platform/text/text.h"

namespace qerlin::platform {

namespace {

// Days from 1970-01-01 (proleptic Gregorian calendar), after H. Hinnant's civil algorithms.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Years are counted from March so the leap day falls at their end; January and February belong
  // to the year before. Worked: 1970-01-01 gives y=1969, era=4, yoe=369, doy=306, doe=135080, and
  // 4*146097+135080-719468 = 0.
  y -= m <= 2;
  // Integer division truncates toward zero, so subtracting 399 first makes a negative year fall in
  // the era below, e.g. y=-1 gives era -1, not 0.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Day of the year counted from 1 March; (153*mp+2)/5 is the days in the months before month mp,
  // e.g. January (mp=10) starts at 306.
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  // Adds one day for each leap year already passed in this 400-year era.
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// Day zero, 1899-12-30, counted from 1970-01-01.
constexpr int64_t kDayZero = -25569;

bool IsLeap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned DaysInMonth(int64_t y, unsigned m) {
  static constexpr std::array<unsigned, 12> kDays{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // m must be 1 to 12, since kDays is indexed by m - 1 unchecked; ScanDate checks the range before
  // calling.
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Left-pads with zeros to at least `width`; longer numbers stay whole, e.g. (7, 2) gives "07" and
// (123, 2) gives "123".
std::string PadNumber(uint64_t value, size_t width) {
  std::string digits = std::to_string(value);
  if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
  return digits;
}

// The exponents used here are 0 to 4; zero or a negative one gives 1.
uint64_t PowerOfTen(int exponent) {
  uint64_t value = 1;
  while (exponent-- > 0) value *= 10;
  return value;
}

// --- Reading a locale -------------------------------------------------------------------------

using LocalePtr = Handle<std::remove_pointer_t<locale_t>, freelocale>;

enum class Field { Day, Month, Year };

struct DatePart {
  bool isField = false;
  Field field = Field::Day;
  std::string text;  // the pattern of a field, or literal text
};

// The strftime date format as fields and literals; nullopt for a conversion that has no place
// in a short date.
std::optional<std::vector<DatePart>> ReadStrftimeDate(std::string_view format) {
  std::vector<DatePart> parts;
  // Consecutive literal characters merge into one part, so "%d. %m" yields the separator ". " as a
  // single part.
  auto literal = [&parts](std::string_view text) {
    if (parts.empty() || parts.back().isField) parts.push_back({});
    parts.back().text += text;
  };
  auto field = [&parts](Field f, const char* pattern) { parts.push_back({true, f, pattern}); };
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') {
      literal(format.substr(i, 1));
      continue;
    }
    // A '%' at the very end makes the whole format unreadable.
    if (++i >= format.size()) return std::nullopt;
    bool unpadded = false;
    // Of these flags only '-' (no padding) changes the pattern; the rest are skipped.
    while (i < format.size() && std::string_view("-_0^#").find(format[i]) != std::string::npos) {
      unpadded = unpadded || format[i] == '-';
      ++i;
    }
    // The E and O modifiers are skipped, so "%Ey" reads as "%y".
    if (i < format.size() && (format[i] == 'E' || format[i] == 'O')) ++i;
    if (i >= format.size()) return std::nullopt;
    switch (format[i]) {
      case 'd':
        field(Field::Day, unpadded ? "d" : "dd");
        break;
      // %e pads with a space, which patterns cannot express, so it becomes the unpadded day.
      case 'e':
        field(Field::Day, "d");
        break;
      case 'm':
        field(Field::Month, unpadded ? "M" : "MM");
        break;
      case 'y':
        field(Field::Year, "yy");
        break;
      case 'Y':
        field(Field::Year, "yyyy");
        break;
      case 'D':  // %m/%d/%y
        field(Field::Month, "MM");
        literal("/");
        field(Field::Day, "dd");
        literal("/");
        field(Field::Year, "yy");
        break;
      case 'F':  // %Y-%m-%d
        field(Field::Year, "yyyy");
        literal("-");
        field(Field::Month, "MM");
        literal("-");
        field(Field::Day, "dd");
        break;
      // Any other conversion, including "%%" and names of days or months, rejects the format and
      // the caller keeps its defaults.
      default:
        return std::nullopt;
    }
  }
  return parts;
}

// A separator that reads back unambiguously: not empty, no digit, letter or quote.
bool UsableSeparator(const std::string& text) {
  if (text.empty()) return false;
  for (char c : text)
    if (IsDigit(c) || IsAsciiLetter(c) || c == '\'' || c == '"' || c == '%') return false;
  return true;
}

// Where _NL_LOCALE_NAME is missing the name is empty, which IsPlainCLocale treats as C, so the
// date format stays the default.
std::string LocaleName(locale_t locale, int category) {
#ifdef _NL_LOCALE_NAME
  if (const char* name = nl_langinfo_l(_NL_LOCALE_NAME(category), locale)) return name;
#else
  (void)locale;
  (void)category;
#endif
  return {};
}

bool IsPlainCLocale(const std::string& name) {
  // "C.UTF-8" and similar names count as the plain C locale.
  return name.empty() || name == "C" || name == "POSIX" || name.starts_with("C.");
}

// --- The process's settings -------------------------------------------------------------------

std::mutex& SettingsMutex() {
  static std::mutex m;
  return m;
}
std::optional<FormatSettings>& ReplacedFormatSettings() {
  static Immortal<std::optional<FormatSettings>> settings;
  return *settings;
}
const FormatSettings& LocaleDefaults() {
  // Built once on the first call; later changes to the environment are not seen.
  static Immortal<const FormatSettings> settings([] {
    FormatSettings s = LocaleFormatSettings();
    s.TwoDigitYearCenturyWindow = kProcessTwoDigitYearWindow;
    return s;
  }());
  return *settings;
}

// --- Reading and writing ----------------------------------------------------------------------

// The order of day, month and year in a date pattern: the first of its letters decides.
enum class DateOrder { YMD, DMY, MDY };

// Quoted text is skipped so letters in it do not decide; an unclosed quote ends the search. With
// no letter at all the result is YMD, matching the default "yyyy-MM-dd".
DateOrder OrderOf(std::string_view pattern) {
  for (size_t i = 0; i < pattern.size(); ++i) {
    const char c = LowerAscii(pattern[i]);
    if (c == '\'' || c == '"') {
      const size_t close = pattern.find(pattern[i], i + 1);
      if (close == std::string_view::npos) break;
      i = close;
      continue;
    }
    if (c == 'y') return DateOrder::YMD;
    if (c == 'd') return DateOrder::DMY;
    if (c == 'm') return DateOrder::MDY;
  }
  return DateOrder::YMD;
}

// Reads 1 to 4 digits at `pos`; the count read (0 when none).
size_t ReadNumber(std::string_view text, size_t pos, int& value) {
  // Stops after four digits, so "12345" reads 1234 and leaves the 5; ScanDate then refuses the
  // trailing digit.
  size_t n = 0;
  value = 0;
  while (pos + n < text.size() && n < 4 && IsDigit(text[pos + n])) {
    value = value * 10 + (text[pos + n] - '0');
    ++n;
  }
  return n;
}

std::string_view TrimBlanks(std::string_view text) {
  // Only spaces and tabs count as blanks; text of blanks alone becomes empty.
  const size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string_view::npos) return {};
  const size_t end = text.find_last_not_of(" \t");
  return text.substr(begin, end - begin + 1);
}

}  // namespace

FormatSettings FormatSettingsFromLocale(std::string_view strftimeDateFormat,
                                        std::string_view decimalPoint,
                                        std::string_view thousandSeparator) {
  // Starts from the defaults, which are returned whenever the date format does not fit.
  FormatSettings settings;
  // An empty decimal point keeps "."; the thousands separator is copied even when empty.
  if (!decimalPoint.empty()) settings.DecimalSeparator = std::string(decimalPoint);
  settings.ThousandSeparator = std::string(thousandSeparator);
  // Example: "%d.%m.%Y" gives parts dd, ".", MM, ".", yyyy, hence "dd.MM.yyyy" with ".";
  // "%m/%d/%y" gives "MM/dd/yy" with "/"; "%Y-%m-%d %H" fails at %H.
  const auto parts = ReadStrftimeDate(strftimeDateFormat);
  // Field, separator, field, separator, field: each field once, both separators the same.
  if (!parts || parts->size() != 5) return settings;
  const auto& p = *parts;
  // Fields and literals must alternate, starting and ending with a field.
  if (!p[0].isField || p[1].isField || !p[2].isField || p[3].isField || !p[4].isField)
    return settings;
  if (p[0].field == p[2].field || p[0].field == p[4].field || p[2].field == p[4].field)
    return settings;
  if (p[1].text != p[3].text || !UsableSeparator(p[1].text)) return settings;
  // The separator is written into the pattern as it is; a "/" there is later printed as
  // DateSeparator, which is that same "/".
  settings.ShortDateFormat = p[0].text + p[1].text + p[2].text + p[3].text + p[4].text;
  settings.DateSeparator = p[1].text;
  return settings;
}

FormatSettings LocaleFormatSettings() {
  std::string dateFormat;
  std::string decimalPoint;
  std::string thousandSeparator;
  // newlocale with "" takes each category from the environment as setlocale would, without
  // touching the locale of the process or of any thread.
  if (LocalePtr time{newlocale(LC_TIME_MASK, "", nullptr)}) {
    // A C or POSIX time locale leaves dateFormat empty, and an empty format gives no parts, so the
    // defaults stay.
    if (!IsPlainCLocale(LocaleName(time.get(), LC_TIME)))
      if (const char* format = nl_langinfo_l(D_FMT, time.get())) dateFormat = format;
  }
  if (LocalePtr numeric{newlocale(LC_NUMERIC_MASK, "", nullptr)}) {
    // The strings are copied at once because they belong to the locale, which LocalePtr frees at
    // the end of this block.
    if (const char* radix = nl_langinfo_l(RADIXCHAR, numeric.get())) decimalPoint = radix;
    if (const char* group = nl_langinfo_l(THOUSEP, numeric.get())) thousandSeparator = group;
  }
  return FormatSettingsFromLocale(dateFormat, decimalPoint, thousandSeparator);
}

FormatSettings ProcessFormatSettings() {
  // Returns a copy made under the lock, so a concurrent replacement cannot change it afterwards.
  std::lock_guard guard(SettingsMutex());
  if (ReplacedFormatSettings()) return *ReplacedFormatSettings();
  return LocaleDefaults();
}

std::optional<FormatSettings> ReplaceProcessFormatSettings(std::optional<FormatSettings> settings) {
  std::lock_guard guard(SettingsMutex());
  // The returned previous value lets a test put back whatever it replaced.
  std::optional<FormatSettings> previous = std::move(ReplacedFormatSettings());
  ReplacedFormatSettings() = std::move(settings);
  return previous;
}

TDayNumber DayNumberFromDate(int year, unsigned month, unsigned day) {
  // Subtracting kDayZero moves the origin to 1899-12-30, so 1899-12-30 is 0 and 1970-01-01 is
  // 25569.
  return static_cast<TDayNumber>(DaysFromCivil(year, month, day) - kDayZero);
}

CivilDate DateFromDayNumber(TDayNumber dayNumber) {
  // Adds back the shifts so z counts days from 0000-03-01. Worked for day 0: z=693899, era=4,
  // doe=109511, yoe=299, doy=304, mp=9, d=30, m=12, year 299+1600 = 1899.
  int64_t z = static_cast<int64_t>(dayNumber) + kDayZero + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Removes the leap days already passed in the era so that dividing by 365 gives the year of the
  // era, 0 to 399.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  // mp 0 is March; mp 10 and 11 are January and February, which belong to the next year, hence the
  // + (m <= 2) below.
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return {static_cast<int>(static_cast<int64_t>(yoe) + era * 400 + (m <= 2)), m, d};
}

int CurrentYear() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return local.tm_year + 1900;
}

int ExpandTwoDigitYear(int year, int window, int currentYear) {
  // base is the first year of the window. Example with window 95 in 2025: base 1930, so "30" gives
  // 1930 and "20" gives 1920, below base, hence 2020. With window 0 the base is 2025 and "20"
  // simply gives 2020.
  const int base = currentYear - window;
  int full = year + base / 100 * 100;
  if (window > 0 && full < base) full += 100;
  return full;
}

std::string FormatDate(std::string_view pattern, TDayNumber dayNumber,
                       const FormatSettings& settings) {
  const CivilDate date = DateFromDayNumber(dayNumber);
  std::string out;
  for (size_t i = 0; i < pattern.size();) {
    const char c = pattern[i];
    // Quoted text is copied without its quotes; an unclosed quote copies the rest of the pattern
    // and ends the loop.
    if (c == '\'' || c == '"') {
      const size_t close = pattern.find(c, i + 1);
      const size_t end = close == std::string_view::npos ? pattern.size() : close;
      out.append(pattern.substr(i + 1, end - i - 1));
      i = end + 1;
      continue;
    }
    // An unquoted '/' always becomes DateSeparator.
    if (c == '/') {
      out += settings.DateSeparator;
      ++i;
      continue;
    }
    const char letter = LowerAscii(c);
    // Any other character, other letters included, is copied as it is.
    if (letter != 'd' && letter != 'm' && letter != 'y') {
      out += c;
      ++i;
      continue;
    }
    // Runs are counted case-insensitively, so "Mm" is a two-letter month.
    size_t run = 1;
    while (i + run < pattern.size() && LowerAscii(pattern[i + run]) == letter) ++run;
    i += run;
    if (letter == 'd') {
      // Three or more d or M letters still give two digits; there are no names.
      out += PadNumber(date.day, run == 1 ? 1 : 2);
    } else if (letter == 'm') {
      out += PadNumber(date.month, run == 1 ? 1 : 2);
    } else if (run <= 2) {
      // One or two y letters give two digits; adding 100 keeps a negative year's digits
      // non-negative, e.g. -5 gives "95".
      out += PadNumber(static_cast<uint64_t>((date.year % 100 + 100) % 100), 2);
    } else if (date.year < 0) {
      out += '-';
      out += PadNumber(static_cast<uint64_t>(-static_cast<int64_t>(date.year)), 4);
    } else {
      out += PadNumber(static_cast<uint64_t>(date.year), 4);
    }
  }
  return out;
}

std::string FormatShortDate(TDayNumber day, const FormatSettings& settings) {
  return FormatDate(settings.ShortDateFormat, day, settings);
}

std::optional<ScannedDate> ScanDate(std::string_view text, const FormatSettings& settings,
                                    int currentYear) {
  const std::string_view separator = settings.DateSeparator;
  // An empty separator is refused because the numbers could not be told apart.
  if (separator.empty()) return std::nullopt;
  int numbers[3] = {};
  size_t digits[3] = {};
  size_t pos = 0;
  for (int k = 0; k < 3; ++k) {
    if (k > 0) {
      // substr stops at the end of text, so text that is too short compares unequal and is
      // refused.
      if (text.substr(pos, separator.size()) != separator) return std::nullopt;
      pos += separator.size();
    }
    digits[k] = ReadNumber(text, pos, numbers[k]);
    if (digits[k] == 0) return std::nullopt;
    pos += digits[k];
  }
  // A fifth digit refuses the date instead of leaving it for the caller.
  if (pos < text.size() && IsDigit(text[pos])) return std::nullopt;

  int y = 0, m = 0, d = 0;
  size_t yearDigits = 0;
  // The position of the year in the pattern also says whose digit count decides the expansion
  // below.
  switch (OrderOf(settings.ShortDateFormat)) {
    case DateOrder::YMD:
      y = numbers[0];
      m = numbers[1];
      d = numbers[2];
      yearDigits = digits[0];
      break;
    case DateOrder::DMY:
      d = numbers[0];
      m = numbers[1];
      y = numbers[2];
      yearDigits = digits[2];
      break;
    case DateOrder::MDY:
      m = numbers[0];
      d = numbers[1];
      y = numbers[2];
      yearDigits = digits[2];
      break;
  }
  // Only years typed with one or two digits are expanded; "0024" stays year 24.
  if (yearDigits <= 2) y = ExpandTwoDigitYear(y, settings.TwoDigitYearCenturyWindow, currentYear);
  if (y < 1 || y > 9999 || m < 1 || m > 12 || d < 1) return std::nullopt;
  // Checks the day against the month's real length: 2024-02-29 passes, 2023-02-29 does not.
  if (static_cast<unsigned>(d) > DaysInMonth(y, static_cast<unsigned>(m))) return std::nullopt;
  // pos is the count of characters read, which ParseDate compares with the text's length.
  return ScannedDate{DayNumberFromDate(y, static_cast<unsigned>(m), static_cast<unsigned>(d)), pos};
}

std::optional<TDayNumber> ParseDate(std::string_view text, const FormatSettings& settings,
                                    int currentYear) {
  const std::string_view trimmed = TrimBlanks(text);
  const auto scanned = ScanDate(trimmed, settings, currentYear);
  // Anything left after the date, besides blanks, refuses the whole text.
  if (!scanned || scanned->length != trimmed.size()) return std::nullopt;
  return scanned->day;
}

std::optional<TDayNumber> ParseDate(std::string_view text, const FormatSettings& settings) {
  // Reads the clock on every call to find the current year.
  return ParseDate(text, settings, CurrentYear());
}

std::string FormatAmountFixed(TCurrency amount, int decimals, const FormatSettings& settings) {
  decimals = decimals < 0 ? 0 : decimals > 4 ? 4 : decimals;
  // Work on the magnitude as unsigned so the most negative amount has no overflow.
  const bool negative = amount < 0;
  const uint64_t magnitude =
      negative ? uint64_t{0} - static_cast<uint64_t>(amount) : static_cast<uint64_t>(amount);
  // Ten-thousandths dropped for the wanted precision. Example 12345 (1.2345) at 2 decimals:
  // dropped 100, kept 123, remainder 45 below 50, giving "1.23".
  const uint64_t dropped = PowerOfTen(4 - decimals);
  uint64_t kept = magnitude / dropped;
  // Rounding the magnitude up from one half is rounding half away from zero for both signs.
  if (dropped > 1 && magnitude % dropped >= dropped / 2) ++kept;
  const uint64_t scale = PowerOfTen(decimals);
  // Written left to right: inserting the sign in front makes GCC 12 warn falsely (-Wrestrict).
  std::string text(negative && kept != 0 ? 1 : 0, '-');
  text += std::to_string(kept / scale);
  if (decimals > 0) text += settings.DecimalSeparator + PadNumber(kept % scale, decimals);
  return text;
}

std::string FormatAmount(TCurrency amount, const FormatSettings& settings) {
  const bool negative = amount < 0;
  const uint64_t magnitude =
      negative ? uint64_t{0} - static_cast<uint64_t>(amount) : static_cast<uint64_t>(amount);
  std::string text(negative ? 1 : 0, '-');
  text += std::to_string(magnitude / 10000);
  // Example 12345000 gives "1234" and fraction 5000, written "5000" then cut to "5": "1234.5"; 1
  // gives "0.0001".
  if (const uint64_t fraction = magnitude % 10000; fraction != 0) {
    std::string digits = PadNumber(fraction, 4);
    // fraction is not zero here, so a non-zero digit is always found.
    digits.erase(digits.find_last_not_of('0') + 1);
    text += settings.DecimalSeparator + digits;
  }
  return text;
}

std::optional<TCurrency> ParseAmount(std::string_view text, const FormatSettings& settings) {
  text = TrimBlanks(text);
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
    // Checked after each whole digit, before the scaling by 10000, so units stays below 2^64
    // through the fraction too.
    if (units > kLimit / 10000) return std::nullopt;
  }
  units *= 10000;
  const std::string_view separator = settings.DecimalSeparator;
  // With an empty decimal separator no fraction is read, and a fraction then fails the end check.
  if (!separator.empty() && text.substr(pos, separator.size()) == separator) {
    pos += separator.size();
    uint64_t scale = 1000;
    bool roundUp = false;
    // The first four decimals add 1000, 100, 10 and 1 times their digit; only the fifth decides
    // rounding and later ones are ignored. Example "1.23456": 10000 + 2345 = 12345, fifth digit 6,
    // so 12346.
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
  // digits counts both sides of the separator, so ".5" and "5." are read but "-" or "." alone are
  // not; any other character refuses the text.
  if (digits == 0 || pos != text.size()) return std::nullopt;
  // A positive amount may reach 2^63 - 1, a negative one 2^63, which is the most negative
  // TCurrency.
  if (units > kLimit || (!negative && units == kLimit)) return std::nullopt;
  if (negative) return static_cast<TCurrency>(uint64_t{0} - units);
  return static_cast<TCurrency>(units);
}

}  // namespace qerlin::platform
