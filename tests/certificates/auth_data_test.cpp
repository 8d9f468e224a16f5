/*
 * Tests the authorizing-data record TAuthData and its format helpers. Dates are day numbers
 * counted from 1899-12-30, written and read as YYYY-MM-DD. Amounts are TCurrency counts of
 * ten-thousandths, written rounded to two decimals. The record's comma text holds six KEY=value
 * items; GetAsComma keeps it in FAsComma, and SetAsComma reads it back. The file also covers the
 * refusal text for fields with characters the document cannot carry, and the NIP/PESEL shape
 * classifier. Person() builds the filled record that most tests start from and then alter.
 */
#include "certificates/auth_data.h"

#include <gtest/gtest.h>

#include <limits>

namespace qerlin {
namespace {

namespace fmt = AuthDataFormatSettings;

// A record that IsEmpty counts as complete: a NIP, both names and a birth date. The amount
// 12345000 ten-thousandths is 1234.5, which GetAsComma writes as 1234.50.
TAuthData Person() {
  TAuthData d;
  d.SetNIP("1234567890");
  d.SetImie("Jan");
  d.SetNazwisko("Kowalski");
  d.SetDataUrodzenia(fmt::DayNumberFromDate(1980, 5, 17));
  d.SetKwota(12345000);  // 1234.5
  return d;
}

// Day 0 is 1899-12-30, so 1900-01-01 is day 2, 2000-01-01 is day 36526 and earlier dates are
// negative. Each case must format to its text and parse back to the same day, from year 1 to year
// 9999 and on both sides of day 0.
TEST(AuthDataDates, DayNumbersMatchTheDateScale) {
  EXPECT_EQ(fmt::DayNumberFromDate(1899, 12, 30), 0);
  EXPECT_EQ(fmt::DayNumberFromDate(1900, 1, 1), 2);
  EXPECT_EQ(fmt::DayNumberFromDate(2000, 1, 1), 36526);
  EXPECT_EQ(fmt::DayNumberFromDate(1899, 12, 29), -1);
  struct Case {
    int y;
    unsigned m, d;
    const char* text;
  } cases[] = {{1980, 5, 17, "1980-05-17"},  {1899, 12, 30, "1899-12-30"},
               {2000, 2, 29, "2000-02-29"},  {1, 1, 1, "0001-01-01"},
               {9999, 12, 31, "9999-12-31"}, {1850, 3, 4, "1850-03-04"}};
  for (const Case& c : cases) {
    const TDayNumber day = fmt::DayNumberFromDate(c.y, c.m, c.d);
    EXPECT_EQ(fmt::FormatDate(day), c.text);
    EXPECT_EQ(fmt::ParseDateAtStart(c.text), day) << c.text;
  }
}

// A full date may be followed by other text, as with the time of day, but not by a further digit
// ("1980-05-175"). A two-digit year 99 reads as 1999. A leading blank, another separator, a
// five-digit year or a day the month lacks (1900 is no leap year) all fail.
TEST(AuthDataDates, ReadingTakesADateAtTheStartOnly) {
  EXPECT_EQ(fmt::ParseDateAtStart("1980-5-7"), fmt::DayNumberFromDate(1980, 5, 7));
  EXPECT_EQ(fmt::ParseDateAtStart("1980-05-17 12:30:00"), fmt::DayNumberFromDate(1980, 5, 17));
  EXPECT_EQ(fmt::ParseDateAtStart("99-01-02"), fmt::DayNumberFromDate(1999, 1, 2));
  for (const char* bad :
       {"", "1980", "1980-05", "1980-13-01", "1980-02-30", "1900-02-29", "17.05.1980", "1980/05/17",
        "1980-05-175", " 1980-05-17", "19800-05-17", "abcd-01-01"})
    EXPECT_FALSE(fmt::ParseDateAtStart(bad)) << bad;
}

// Amounts are ten-thousandths rounded at the third decimal. 123450 is 12.3450 and gives 12.35,
// while 123449 gives 12.34. -50 is -0.0050 and gives -0.01, whereas -49 rounds to zero and prints
// without a minus sign. The type's extremes, ±922337203685477.5807/5808, round to ±…477.58.
TEST(AuthDataAmounts, FormatRoundsHalfAwayFromZeroToTwoDecimals) {
  struct Case {
    TCurrency amount;
    const char* text;
  } cases[] = {{0, "0.00"},
               {12345000, "1234.50"},
               {-30000, "-3.00"},
               {123450, "12.35"},
               {123449, "12.34"},
               {-123450, "-12.35"},
               {-50, "-0.01"},
               {-49, "0.00"},
               {49, "0.00"},
               {50, "0.01"},
               {10000000000, "1000000.00"},
               {std::numeric_limits<TCurrency>::max(), "922337203685477.58"},
               {std::numeric_limits<TCurrency>::min(), "-922337203685477.58"}};
  for (const Case& c : cases) EXPECT_EQ(fmt::FormatAmount(c.amount), c.text) << c.amount;
}

// Text is scaled by 10000 and the fifth decimal rounds, so "0.00005" gives 1 and "0.00004" gives
// 0. Outer blanks and one sign are allowed. A comma, an exponent, an inner blank or a lone point
// fails, and so does "…5808" without a minus, since it exceeds the maximum.
TEST(AuthDataAmounts, ReadingAcceptsDecimalNumbersWithAPoint) {
  struct Case {
    const char* text;
    TCurrency amount;
  } good[] = {{"1234.5", 12345000},
              {"-3", -30000},
              {"+3", 30000},
              {"  7.25 ", 72500},
              {"0.00005", 1},
              {"0.00004", 0},
              {".5", 5000},
              {"12.", 120000},
              {"922337203685477.5807", std::numeric_limits<TCurrency>::max()},
              {"-922337203685477.5808", std::numeric_limits<TCurrency>::min()}};
  for (const Case& c : good) EXPECT_EQ(fmt::ParseAmount(c.text), c.amount) << c.text;
  for (const char* bad : {"", " ", "1,5", "abc", "1e3", "1.2.3", "--1", "-", ".", "1 000",
                          "922337203685477.5808", "99999999999999999999"})
    EXPECT_FALSE(fmt::ParseAmount(bad)) << bad;
}

// Either NIP or PESEL is enough, so clearing the NIP of Person() (whose PESEL is empty) leaves no
// number. A birth date of day 0 counts as none.
TEST(AuthDataRecord, IsEmptyNeedsANumberBothNamesAndABirthDate) {
  EXPECT_TRUE(TAuthData().IsEmpty());
  EXPECT_FALSE(Person().IsEmpty());

  TAuthData pesel = Person();
  pesel.SetNIP("");
  pesel.SetPESEL("80051712345");
  pesel.SetKwota(0);
  EXPECT_FALSE(pesel.IsEmpty()) << "the amount plays no part";

  struct Change {
    const char* what;
    void (*apply)(TAuthData&);
  } changes[] = {{"no numbers", [](TAuthData& d) { d.SetNIP(""); }},
                 {"no first name", [](TAuthData& d) { d.SetImie(""); }},
                 {"no surname", [](TAuthData& d) { d.SetNazwisko(""); }},
                 {"no birth date", [](TAuthData& d) { d.SetDataUrodzenia(0); }}};
  for (const Change& c : changes) {
    TAuthData d = Person();
    c.apply(d);
    EXPECT_TRUE(d.IsEmpty()) << c.what;
  }
}

// The items always come in the order NIP, PESEL, IMIEPIERWSZE, NAZWISKO, DATAURODZENIA, KWOTA. An
// empty record still writes day 0 as 1899-12-30 and the amount as 0.00.
TEST(AuthDataRecord, CommaTextListsSixItemsInOrder) {
  TAuthData d = Person();
  EXPECT_EQ(d.GetAsComma(),
            "NIP=1234567890,PESEL=,IMIEPIERWSZE=Jan,NAZWISKO=Kowalski,DATAURODZENIA=1980-05-17,"
            "KWOTA=1234.50");
  EXPECT_EQ(d.FAsComma, d.GetAsComma());
  EXPECT_EQ(TAuthData().GetAsComma(),
            "NIP=,PESEL=,IMIEPIERWSZE=,NAZWISKO=,DATAURODZENIA=1899-12-30,KWOTA=0.00");
}

// An item is quoted whole, key included, with its quotes doubled, when its value has a comma or a
// quote. A blank alone does not cause quoting.
TEST(AuthDataRecord, CommaTextQuotesOnlyItemsWithCommasOrQuotes) {
  TAuthData d = Person();
  d.SetImie("Jan, Maria");
  d.SetNazwisko("Kowalski \"Kowal\"");
  const std::string text = d.GetAsComma();
  EXPECT_NE(text.find(",\"IMIEPIERWSZE=Jan, Maria\","), std::string::npos) << text;
  EXPECT_NE(text.find(",\"NAZWISKO=Kowalski \"\"Kowal\"\"\","), std::string::npos) << text;

  d.SetImie("Jan Maria");
  EXPECT_NE(d.GetAsComma().find(",IMIEPIERWSZE=Jan Maria,"), std::string::npos);
}

// The round trip keeps Polish letters, a comma, quotes, blanks at both ends and a negative amount.
TEST(AuthDataRecord, CommaTextRoundTrips) {
  TAuthData d = Person();
  d.SetPESEL("80051712345");
  d.SetImie("Zażółć, \"gęślą\"");
  d.SetNazwisko(" Jaźń ");
  d.SetKwota(-30000);
  TAuthData back;
  back.SetAsComma(d.GetAsComma());
  EXPECT_EQ(back.FNIP, d.FNIP);
  EXPECT_EQ(back.FPESEL, d.FPESEL);
  EXPECT_EQ(back.FImie, d.FImie);
  EXPECT_EQ(back.FNazwisko, d.FNazwisko);
  EXPECT_EQ(back.FDataUrodzenia, d.FDataUrodzenia);
  EXPECT_EQ(back.FKwota, d.FKwota);
  EXPECT_EQ(back.FAsComma, d.FAsComma);
}

// FAsComma keeps the text exactly as given rather than a rebuilt one, and "5.5" becomes 55000
// ten-thousandths.
TEST(AuthDataRecord, SetAsCommaReadsKeysWithoutRegardToCase) {
  TAuthData d;
  const std::string text =
      "nip=111,Pesel=222,imiepierwsze=Anna,nazwisko=Nowak,dataurodzenia=1990-01-02,kwota=5.5";
  d.SetAsComma(text);
  EXPECT_EQ(d.FAsComma, text);
  EXPECT_EQ(d.FNIP, "111");
  EXPECT_EQ(d.FPESEL, "222");
  EXPECT_EQ(d.FImie, "Anna");
  EXPECT_EQ(d.FNazwisko, "Nowak");
  EXPECT_EQ(d.FDataUrodzenia, fmt::DayNumberFromDate(1990, 1, 2));
  EXPECT_EQ(d.FKwota, 55000);
}

// Absent text items become empty, but the date and amount keep their earlier values when absent or
// unreadable.
TEST(AuthDataRecord, SetAsCommaKeepsDateAndAmountWhenMissingOrUnreadable) {
  TAuthData d = Person();
  d.SetAsComma("PESEL=80051712345");
  EXPECT_EQ(d.FNIP, "");
  EXPECT_EQ(d.FPESEL, "80051712345");
  EXPECT_EQ(d.FImie, "");
  EXPECT_EQ(d.FNazwisko, "");
  EXPECT_EQ(d.FDataUrodzenia, fmt::DayNumberFromDate(1980, 5, 17));
  EXPECT_EQ(d.FKwota, 12345000);

  d.SetAsComma("DATAURODZENIA=17.05.1981,KWOTA=1 5");
  EXPECT_EQ(d.FDataUrodzenia, fmt::DayNumberFromDate(1980, 5, 17));
  EXPECT_EQ(d.FKwota, 12345000);
}

TEST(AuthDataRecord, SetAsCommaSplitsAtCommasOnly) {
  TAuthData d;
  // Blanks belong to the items; the first item with a key wins; text after "=" keeps any "=".
  d.SetAsComma(" NIP=1,NIP=2,IMIEPIERWSZE= Jan =x ,NAZWISKO=\"Nowak\",\"PESEL=1,2\",junk,");
  EXPECT_EQ(d.FNIP, "2") << "\" NIP\" is not the key NIP";
  EXPECT_EQ(d.FImie, " Jan =x ");
  EXPECT_EQ(d.FNazwisko, "\"Nowak\"") << "only a whole item is quoted";
  EXPECT_EQ(d.FPESEL, "1,2");

  // A quote that does not start the item stays part of the value.
  d.SetAsComma("IMIEPIERWSZE=\"unclosed");
  EXPECT_EQ(d.FImie, "\"unclosed");
  // A quote opening an item with no closing quote runs to the end of the text, commas included.
  d.SetAsComma("\"IMIEPIERWSZE=open, to the end");
  EXPECT_EQ(d.FImie, "open, to the end");
}

// Every setter and Clear empty FAsComma, so the next GetAsComma rebuilds it from the fields. Clear
// also zeroes the amount and the date.
TEST(AuthDataRecord, SettersForgetTheCommaText) {
  TAuthData d = Person();
  d.GetAsComma();
  ASSERT_FALSE(d.FAsComma.empty());
  d.SetNIP("9999999999");
  EXPECT_EQ(d.FAsComma, "");
  d.GetAsComma();
  d.SetKwota(1);
  EXPECT_EQ(d.FAsComma, "");
  d.SetAsComma("NIP=1");
  d.Clear();
  EXPECT_TRUE(d.IsEmpty());
  EXPECT_EQ(d.FAsComma, "");
  EXPECT_EQ(d.FKwota, 0);
  EXPECT_EQ(d.FDataUrodzenia, 0);
}

// Copy and move assignment carry FAsComma along with the fields.
TEST(AuthDataRecord, CopiesAreWholeRecords) {
  TAuthData a = Person();
  a.GetAsComma();
  TAuthData b;
  b = a;
  EXPECT_EQ(b.FAsComma, a.FAsComma);
  EXPECT_EQ(b.FKwota, a.FKwota);
  TAuthData c;
  c = std::move(b);
  EXPECT_EQ(c.FNIP, "1234567890");
  EXPECT_EQ(c.FAsComma, a.FAsComma);
}

// Only texts the authorizing-data document can carry as given are taken; the first field at
// fault is named.
TEST(AuthDataRecord, RefusalNamesTheFirstFieldWithACharacterTheDocumentCannotCarry) {
  // field is the name expected in the refusal, and fault is the expected wording, which defaults
  // to the control-character one. The C1 character U+0085 counts as a control character. U+FFFE
  // and malformed UTF-8 (a lone continuation byte, a cut sequence, an overlong form) get the other
  // wording.
  struct Case {
    const char* what;
    void (TAuthData::*set)(const std::string&);
    std::string value;
    const char* field;  // nullptr: taken
    const char* fault = "znak sterujący";
  } cases[] = {
      {"Polish letters and blanks", &TAuthData::SetNazwisko, "Żółć-Gęślą Jaźń", nullptr},
      {"dashes and a prefix", &TAuthData::SetNIP, "PL 525-000-01-27", nullptr},
      {"NUL", &TAuthData::SetNIP, std::string("123\0", 4), "NIP"},
      {"line feed", &TAuthData::SetPESEL, "8005171234\n", "PESEL"},
      {"escape", &TAuthData::SetImie, "\x1BJan", "IMIEPIERWSZE"},
      {"DEL", &TAuthData::SetNazwisko, "Kowal\x7F", "NAZWISKO"},
      {"C1 next line", &TAuthData::SetNazwisko, "Kowal\xC2\x85ski", "NAZWISKO"},
      {"U+FFFE", &TAuthData::SetNazwisko, "Kowal\xEF\xBF\xBEski", "NAZWISKO", "niedozwolony znak"},
      {"a lone continuation byte", &TAuthData::SetImie, "J\x80n", "IMIEPIERWSZE",
       "niedozwolony znak"},
      {"a cut sequence", &TAuthData::SetImie, "J\xC5", "IMIEPIERWSZE", "niedozwolony znak"},
      {"an overlong slash", &TAuthData::SetImie, "J\xC0\xAF", "IMIEPIERWSZE", "niedozwolony znak"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TAuthData d = Person();
    (d.*c.set)(c.value);
    const std::optional<std::string> refusal = AuthDataRefusal(d);
    if (!c.field) {
      EXPECT_EQ(refusal, std::nullopt);
      continue;
    }
    EXPECT_EQ(refusal, std::string("Dane autoryzujące odrzucone: pole ") + c.field + " zawiera " +
                           c.fault + ".");
  }
  // Both the NIP and the surname are at fault here, and only the NIP is named.
  TAuthData both = Person();
  both.SetNIP("1\t");
  both.SetNazwisko("K\r");
  EXPECT_EQ(AuthDataRefusal(both), "Dane autoryzujące odrzucone: pole NIP zawiera znak sterujący.");
}

// Eleven ASCII digits make a PESEL. A NIP is ten digits, with either no dashes or exactly three
// placed anywhere, and may have any two-character prefix, even non-ASCII letters. So the lengths
// can be 10, 12, 13 or 15. "123456789012" passes as the prefix "12" plus ten digits. The text is
// not trimmed.
TEST(NipPeselClassifier, ShapesOnly) {
  struct Case {
    const char* text;
    int expected;
  } cases[] = {
      {"", kNipPeselEmpty},
      {"12345678901", kNipPeselPESEL},  // eleven digits (no check digit computed)
      {"00000000000", kNipPeselPESEL},
      {"1234567890", kNipPeselNIP},  // ten digits
      {"0000000000", kNipPeselNIP},
      {"123-456-78-90", kNipPeselNIP},  // ten digits, three dashes anywhere
      {"1-2-3-4567890", kNipPeselNIP},
      {"---1234567890", kNipPeselNIP},
      {"PL1234567890", kNipPeselNIP},       // any two-character prefix
      {"1212345678901", kNipPeselNeither},  // thirteen digits, no dashes
      {"123456789012", kNipPeselNIP},
      {"ąę1234567890", kNipPeselNIP},  // a prefix of two non-ASCII letters
      {"PL123-456-78-90", kNipPeselNIP},
      {"--123-456-7890", kNipPeselNeither},  // fourteen characters
      {"P-123-456-7890", kNipPeselNeither},  // fourteen characters
      {"PL-12-456-7890", kNipPeselNeither},
      {"XX12-45-678-90", kNipPeselNeither},  // fourteen
      {"1234-567890", kNipPeselNeither},     // eleven characters with a dash
      {"12345-67890", kNipPeselNeither},     // ten digits, one dash
      {"123-45-67890", kNipPeselNeither},    // ten digits, two dashes
      {"12-34-56-78-9", kNipPeselNeither},   // thirteen characters, four dashes
      {"123456789", kNipPeselNeither},       // nine digits
      {"12345678901234", kNipPeselNeither},
      {"123456789O", kNipPeselNeither},
      {" 1234567890", kNipPeselNeither},  // not trimmed here
      {"PL12345678-0", kNipPeselNeither},
      {"PL1-3-5-7-9012", kNipPeselNeither},  // fourteen
      {"PL12-4-6-890123", kNipPeselNIP},     // fifteen: prefix, thirteen with three dashes
      {"PL-1234-56-7890", kNipPeselNIP},
      {"PL12-4-6-8-0123", kNipPeselNeither},       // four dashes
      {"１２３４５６７８９０", kNipPeselNeither},  // full-width digits are no digits
  };
  for (const Case& c : cases) EXPECT_EQ(RozpoznajNIPPESEL(c.text), c.expected) << c.text;
}

}  // namespace
}  // namespace qerlin
