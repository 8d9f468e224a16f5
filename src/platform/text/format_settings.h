// The process's format settings for dates and amounts, and the conversions that use them.
// Dates are day numbers counted from 1899-12-30 (day zero); amounts are 64-bit counts of
// ten-thousandths. The settings are taken from the user's locale (LC_ALL, LC_TIME or
// LC_NUMERIC, LANG) without switching the process's locale, with the two-digit-year window
// set to 95; tests replace them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qerlin::platform {

using TDayNumber = int32_t;
using TCurrency = int64_t;

struct FormatSettings {
  // Letters d, M (or m) and y: "d"/"dd" day, "M"/"MM" month, "yy" two-digit year, "yyyy" (any
  // other count of y) full year; "/" stands for DateSeparator; text in quotes and any other
  // character is copied. The first of d, M and y also gives the order in which dates are read.
  std::string ShortDateFormat = "yyyy-MM-dd";
  std::string DateSeparator = "-";
  std::string DecimalSeparator = ".";
  // A year written with one or two digits is put into the hundred years that begin this many
  // years before the current one (0: the current century).
  int TwoDigitYearCenturyWindow = 0;
  // Groups of thousands; amounts are never written or read with it, but the amount edits let
  // it be typed.
  std::string ThousandSeparator = {};
};

// The window the process's settings carry.
inline constexpr int kProcessTwoDigitYearWindow = 95;

// The settings of the user's locale as the environment names it, read now (the C and POSIX
// locales, and formats that cannot be read back, give "yyyy-MM-dd" with "-"). The window is 0.
FormatSettings LocaleFormatSettings();
// The same from a locale's facts: its date format (strftime form, such as "%d.%m.%Y"), its
// decimal point and its thousands separator.
FormatSettings FormatSettingsFromLocale(std::string_view strftimeDateFormat,
                                        std::string_view decimalPoint,
                                        std::string_view thousandSeparator = {});

// The process's settings: the locale's with the two-digit-year window 95, made on first use,
// unless a test replaced them.
FormatSettings ProcessFormatSettings();
// Replaces the process's settings (nullopt restores the locale's); returns the replacement that
// was in force.
std::optional<FormatSettings> ReplaceProcessFormatSettings(std::optional<FormatSettings> settings);

struct CivilDate {
  int year = 0;
  unsigned month = 0;
  unsigned day = 0;
};
TDayNumber DayNumberFromDate(int year, unsigned month, unsigned day);
CivilDate DateFromDayNumber(TDayNumber day);
// The local calendar year now.
int CurrentYear();
// A one- or two-digit year completed by the window (see FormatSettings).
int ExpandTwoDigitYear(int year, int window, int currentYear);

// The day written with `pattern` (see ShortDateFormat).
std::string FormatDate(std::string_view pattern, TDayNumber day, const FormatSettings& settings);
// The day in the settings' short date format.
std::string FormatShortDate(TDayNumber day, const FormatSettings& settings);

struct ScannedDate {
  TDayNumber day = 0;
  size_t length = 0;  // characters read
};
// A date at the very start of `text`: three numbers of one to four digits in the order of the
// short date format, separated by DateSeparator, the last one not followed by a digit.
std::optional<ScannedDate> ScanDate(std::string_view text, const FormatSettings& settings,
                                    int currentYear);
// The whole text (blanks around it allowed) as a date; nullopt when it is none.
std::optional<TDayNumber> ParseDate(std::string_view text, const FormatSettings& settings,
                                    int currentYear);
std::optional<TDayNumber> ParseDate(std::string_view text, const FormatSettings& settings);

// Fixed notation with `decimals` (0 to 4) digits after the decimal separator, rounded half
// away from zero; no thousands separators; "-" before a negative amount that does not round
// to zero.
std::string FormatAmountFixed(TCurrency amount, int decimals, const FormatSettings& settings);
// The shortest exact form: up to four decimals, no trailing zeros ("1234,5", "0", "-0,0001").
std::string FormatAmount(TCurrency amount, const FormatSettings& settings);
// A decimal number with the settings' decimal separator: blanks around it and a sign allowed,
// no thousands separators or exponent; more than four decimals are rounded half away from zero.
// nullopt for anything else or an amount out of range.
std::optional<TCurrency> ParseAmount(std::string_view text, const FormatSettings& settings);

}  // namespace qerlin::platform
