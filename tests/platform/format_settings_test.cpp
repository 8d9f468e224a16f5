/*
 * Tests how FormatSettings drives the conversions between text, dates and fixed-point amounts. It
 * covers building settings from a C date format and decimal point, expanding two-digit years,
 * reading and writing dates, writing and reading amounts, and the process-wide settings that can
 * be replaced. Polish builds settings with a dd.MM.yyyy date, dots between the date parts and a
 * comma as decimal separator. The date tests pass 2026 as the current year, so two-digit years
 * expand the same on any day. The last test compiles a real locale and reads it while the
 * process's own locale stays C.
 */
#include "platform/text/format_settings.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>

#include "support/test_support.h"

// Handed to posix_spawn, so localedef runs with this process's environment.
extern char** environ;

namespace qerlin::platform {
namespace {

// The default window is the one the process settings carry.
FormatSettings Polish(int window = kProcessTwoDigitYearWindow) {
  return {"dd.MM.yyyy", ".", ",", window};
}

TEST(FormatSettingsFromLocale, TakesDateFormatsThatReadBackAndFallsBackToIsoForTheRest) {
  // A format becomes a short date pattern only when day, month and year each appear once with one
  // single-character separator between them. %e, %-m and the %O and %E variants map to d, M and
  // plain fields. Anything else falls back to yyyy-MM-dd with '-' but keeps the decimal point, and
  // an empty decimal point becomes '.'.
  struct Case {
    const char* dateFormat;
    const char* decimalPoint;
    const char* shortDate;
    const char* dateSeparator;
    const char* decimalSeparator;
  } cases[] = {
      {"%d.%m.%Y", ",", "dd.MM.yyyy", ".", ","},
      {"%m/%d/%Y", ".", "MM/dd/yyyy", "/", "."},
      {"%d/%m/%y", ".", "dd/MM/yy", "/", "."},
      {"%Y-%m-%d", ",", "yyyy-MM-dd", "-", ","},
      {"%F", ".", "yyyy-MM-dd", "-", "."},
      {"%D", ".", "MM/dd/yy", "/", "."},
      {"%e.%-m.%Y", ",", "d.M.yyyy", ".", ","},
      {"%Od.%Om.%EY", ",", "dd.MM.yyyy", ".", ","},
      // Formats that cannot be read back with one separator.
      {"%Y\xE5\xB9\xB4%m\xE6\x9C\x88%d\xE6\x97\xA5", ".", "yyyy-MM-dd", "-", "."},
      {"%Y. %m. %d.", ",", "yyyy-MM-dd", "-", ","},
      {"%d %b %Y", ",", "yyyy-MM-dd", "-", ","},
      {"%d.%d.%Y", ",", "yyyy-MM-dd", "-", ","},
      {"%d%m%Y", ",", "yyyy-MM-dd", "-", ","},
      {"%d.%m.%Y %", ",", "yyyy-MM-dd", "-", ","},
      {"", "", "yyyy-MM-dd", "-", "."},
  };
  for (const Case& c : cases) {
    const FormatSettings s = FormatSettingsFromLocale(c.dateFormat, c.decimalPoint);
    EXPECT_EQ(s.ShortDateFormat, c.shortDate) << c.dateFormat;
    EXPECT_EQ(s.DateSeparator, c.dateSeparator) << c.dateFormat;
    EXPECT_EQ(s.DecimalSeparator, c.decimalSeparator) << c.dateFormat;
    // Settings built from a locale carry window 0, not the process window.
    EXPECT_EQ(s.TwoDigitYearCenturyWindow, 0);
  }
}

TEST(TwoDigitYears, FallIntoTheHundredYearsTheWindowOpens) {
  struct Case {
    int year, window, currentYear, expected;
  } cases[] = {
      {31, 95, 2026, 1931}, {99, 95, 2026, 1999}, {0, 95, 2026, 2000},  {30, 95, 2026, 2030},
      {76, 50, 2026, 1976}, {75, 50, 2026, 2075}, {99, 0, 2026, 2099},  {5, 0, 2026, 2005},
      {3, 95, 2099, 2103},  {4, 95, 2099, 2004},  {99, 95, 2100, 2099}, {5, 95, 2100, 2005},
      {4, 95, 2100, 2104},
  };
  // With window 95 in 2026 the years run from 1931 to 2030, so 31 gives 1931 and 30 gives 2030. In
  // 2099 they run from 2004 to 2103, so 3 gives 2103. Window 0 in 2026 puts both 99 and 5 in the
  // 2000s.
  for (const Case& c : cases)
    EXPECT_EQ(ExpandTwoDigitYear(c.year, c.window, c.currentYear), c.expected)
        << c.year << " window " << c.window << " in " << c.currentYear;
}

TEST(DateReading, FollowsTheOrderAndSeparatorOfTheShortDateFormat) {
  const FormatSettings us{"M/d/yyyy", "/", ".", 95};
  const FormatSettings iso{"yyyy-MM-dd", "-", ".", 95};
  // Four-digit years are taken as written ("0980" is 980), and two-digit ones go through window
  // 95, so 80 gives 1980. Surrounding spaces are dropped. A wrong separator, trailing text, a
  // missing field, a five-digit year, day 0, month 13, year 0 or a day the month lacks gives no
  // date.
  struct Case {
    const char* text;
    FormatSettings settings;
    std::optional<CivilDate> expected;
  } cases[] = {
      {"17.05.1980", Polish(), CivilDate{1980, 5, 17}},
      {" 17.5.80 ", Polish(), CivilDate{1980, 5, 17}},
      {"1.2.30", Polish(), CivilDate{2030, 2, 1}},
      {"1.2.31", Polish(), CivilDate{1931, 2, 1}},
      {"29.02.2024", Polish(), CivilDate{2024, 2, 29}},
      {"0017.05.0980", Polish(), CivilDate{980, 5, 17}},
      {"05/17/1980", us, CivilDate{1980, 5, 17}},
      {"1980-05-17", iso, CivilDate{1980, 5, 17}},
      {"29.02.2023", Polish(), std::nullopt},
      {"31.04.2026", Polish(), std::nullopt},
      {"17-05-1980", Polish(), std::nullopt},
      {"17.05.1980x", Polish(), std::nullopt},
      {"17.05", Polish(), std::nullopt},
      {"17.05.19800", Polish(), std::nullopt},
      {"00.05.1980", Polish(), std::nullopt},
      {"17.13.1980", Polish(), std::nullopt},
      {"17.05.0000", Polish(), std::nullopt},
      {"", Polish(), std::nullopt},
      {"05/17/1980", Polish(), std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<TDayNumber> day = ParseDate(c.text, c.settings, 2026);
    if (!c.expected) {
      EXPECT_EQ(day, std::nullopt) << c.text;
      continue;
    }
    EXPECT_EQ(day, DayNumberFromDate(c.expected->year, c.expected->month, c.expected->day))
        << c.text;
  }
}

TEST(DateReading, ScanningStopsAfterTheDateAndReportsItsLength) {
  // ScanDate reads only the leading date and reports the 10 characters it used, but unlike
  // ParseDate it does not skip a leading space.
  const auto scanned = ScanDate("17.05.1980 12:30", Polish(), 2026);
  ASSERT_TRUE(scanned);
  EXPECT_EQ(scanned->day, DayNumberFromDate(1980, 5, 17));
  EXPECT_EQ(scanned->length, 10u);
  EXPECT_FALSE(ScanDate(" 17.05.1980", Polish(), 2026));
}

TEST(DateWriting, FollowsThePattern) {
  const TDayNumber day = DayNumberFromDate(1980, 5, 7);
  // Day numbers count from 1899-12-30 as day 0, so 2000-01-01 is day 36526.
  EXPECT_EQ(DayNumberFromDate(1899, 12, 30), 0);
  EXPECT_EQ(DayNumberFromDate(2000, 1, 1), 36526);
  struct Case {
    const char* pattern;
    TDayNumber day;
    const char* expected;
  } cases[] = {
      {"dd.MM.yyyy", day, "07.05.1980"},
      {"d/M/yy", day, "7*5*80"},
      {"yyyy'r.' \"d\"d", day, "1980r. d7"},
      {"ddd-mmm", day, "07-05"},
      {"yyyy-MM-dd", DayNumberFromDate(5, 1, 2), "0005-01-02"},
      {"yyyy-MM-dd", 0, "1899-12-30"},
  };
  // With '*' as the date separator, "d/M/yy" giving "7*5*80" shows that '/' in a pattern writes
  // the settings' separator. Text in single or double quotes is copied as it stands.
  const FormatSettings star{"yyyy-MM-dd", "*", ".", 0};
  for (const Case& c : cases) EXPECT_EQ(FormatDate(c.pattern, c.day, star), c.expected);
  EXPECT_EQ(FormatShortDate(day, Polish()), "07.05.1980");
  const CivilDate back = DateFromDayNumber(day);
  EXPECT_EQ(back.year, 1980);
  EXPECT_EQ(back.month, 5u);
  EXPECT_EQ(back.day, 7u);
}

TEST(Amounts, AreWrittenAndReadWithTheDecimalSeparator) {
  const FormatSettings pl = Polish();
  // TCurrency counts ten-thousandths, so 12345000 is 1234.5. Fixed output rounds half away from
  // zero: 15000 (1.5) gives 2, -15000 gives -2 and 4999 gives 0. -49 (-0.0049) gives "0,00" with
  // no sign. The smallest value, -922337203685477.5808, gives ",58".
  struct Written {
    TCurrency amount;
    int decimals;
    const char* fixed;
  } written[] = {
      {12345000, 2, "1234,50"},
      {15000, 0, "2"},
      {-15000, 0, "-2"},
      {4999, 0, "0"},
      {12345, 4, "1,2345"},
      {-49, 2, "0,00"},
      {std::numeric_limits<TCurrency>::min(), 2, "-922337203685477,58"},
  };
  for (const Written& w : written)
    EXPECT_EQ(FormatAmountFixed(w.amount, w.decimals, pl), w.fixed) << w.amount;

  // FormatAmount drops trailing zeros: 70000 gives "7" and -1 gives "-0,0001".
  EXPECT_EQ(FormatAmount(12345000, pl), "1234,5");
  EXPECT_EQ(FormatAmount(0, pl), "0");
  EXPECT_EQ(FormatAmount(-1, pl), "-0,0001");
  EXPECT_EQ(FormatAmount(70000, pl), "7");

  EXPECT_EQ(ParseAmount("1234,5", pl), 12345000);
  // -0.00005 is half a ten-thousandth and rounds away from zero to -1.
  EXPECT_EQ(ParseAmount(" -0,00005 ", pl), -1);
  // Only the settings' decimal separator is accepted; a dot, grouping spaces, a second separator,
  // a bare separator or an exponent gives no amount.
  for (const char* bad : {"1234.5", "1 234,5", "1,2,3", ",", "1e3"})
    EXPECT_EQ(ParseAmount(bad, pl), std::nullopt) << bad;
}

TEST(ProcessFormatSettings, CarryTheWindowAndCanBeReplaced) {
  const FormatSettings locale = ProcessFormatSettings();
  EXPECT_EQ(locale.TwoDigitYearCenturyWindow, kProcessTwoDigitYearWindow);
  EXPECT_FALSE(locale.ShortDateFormat.empty());

  // Replacing returns the earlier replacement, none the first time. Replacing with nullopt brings
  // back the locale's settings.
  EXPECT_EQ(ReplaceProcessFormatSettings(Polish()), std::nullopt);
  EXPECT_EQ(ProcessFormatSettings().ShortDateFormat, "dd.MM.yyyy");
  EXPECT_EQ(ProcessFormatSettings().DecimalSeparator, ",");
  const auto previous = ReplaceProcessFormatSettings(std::nullopt);
  ASSERT_TRUE(previous);
  EXPECT_EQ(previous->ShortDateFormat, "dd.MM.yyyy");
  EXPECT_EQ(ProcessFormatSettings().ShortDateFormat, locale.ShortDateFormat);
}

// The user's locale, compiled by the test into a folder of its own (LOCPATH), is read without
// the process's locale changing.
TEST(LocaleFormatSettings, ReadTheUsersLocaleWithoutSwitchingTheProcess) {
  const char* localedef = "/usr/bin/localedef";
  // The test needs both the localedef tool and the locale's source to compile one.
  if (access(localedef, X_OK) != 0 || !std::filesystem::exists("/usr/share/i18n/locales/pl_PL"))
    GTEST_SKIP() << "localedef or the pl_PL locale source is not installed (package locales)";
  test::TempDir dir;
  const std::string target = (dir.path() / "pl_PL.UTF-8").string();
  char* argv[] = {const_cast<char*>(localedef),
                  const_cast<char*>("-i"),
                  const_cast<char*>("pl_PL"),
                  const_cast<char*>("-f"),
                  const_cast<char*>("UTF-8"),
                  const_cast<char*>(target.c_str()),
                  nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, localedef, nullptr, nullptr, argv, environ), 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // LC_TIME in the target folder shows the compile produced a locale; the exit status is printed
  // only to explain a failure.
  ASSERT_TRUE(std::filesystem::exists(target + "/LC_TIME")) << "localedef status " << status;

  // LOCPATH makes the C library look for pl_PL.UTF-8 in the temporary folder. Both variables are
  // removed right after the read, so later tests do not see them.
  setenv("LOCPATH", dir.path().c_str(), 1);
  setenv("LC_ALL", "pl_PL.UTF-8", 1);
  const FormatSettings settings = LocaleFormatSettings();
  unsetenv("LC_ALL");
  unsetenv("LOCPATH");

  EXPECT_EQ(settings.ShortDateFormat, "dd.MM.yyyy");
  EXPECT_EQ(settings.DateSeparator, ".");
  EXPECT_EQ(settings.DecimalSeparator, ",");
  EXPECT_EQ(settings.ThousandSeparator, "\u202F");  // a narrow no-break space
  // The process locale and localeconv are still those of C after the read.
  EXPECT_STREQ(std::setlocale(LC_ALL, nullptr), "C");
  EXPECT_STREQ(std::localeconv()->decimal_point, ".");
}

}  // namespace
}  // namespace qerlin::platform
