#include "platform/text/text.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace qerlin::platform {
namespace {

TEST(Utf16AndUtf8, RoundTrips) {
  struct Case {
    std::u16string utf16;
    std::string utf8;
  } cases[] = {
      {u"", ""},
      {u"JPK_VAT (3)", "JPK_VAT (3)"},
      {u"Zażółć gęślą jaźń",
       "Za\xC5\xBC\xC3\xB3\xC5\x82\xC4\x87 g\xC4\x99\xC5\x9Bl\xC4\x85 ja\xC5\xBA\xC5\x84"},
      {u"ZAŻÓŁĆ GĘŚLĄ JAŹŃ", "ZAŻÓŁĆ GĘŚLĄ JAŹŃ"},
      {u"\U0001F600", "\xF0\x9F\x98\x80"},                                // a surrogate pair
      {u"a\U00010000z\U0010FFFF", "a\xF0\x90\x80\x80z\xF4\x8F\xBF\xBF"},  // the edges of the planes
      {u"\u007F\u0080\u07FF\u0800\uFFFF", "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF"},
      {std::u16string(u"a\0b", 3), std::string("a\0b", 3)},  // a NUL inside a view is kept
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Utf16ToUtf8(c.utf16), c.utf8);
    EXPECT_EQ(Utf8ToUtf16(c.utf8), c.utf16);
  }
  EXPECT_EQ(Utf8ToUtf16("\xF0\x9F\x98\x80").size(), 2u);
}

TEST(Utf16AndUtf8, UnpairedSurrogatesAndMalformedBytesBecomeReplacementCharacters) {
  const std::string r = "\xEF\xBF\xBD";  // U+FFFD
  struct Utf16Case {
    std::u16string in;
    std::string out;
  } utf16Cases[] = {
      {u"a\xD83D", "a" + r},                            // high surrogate at the end
      {u"\xD83Dz", r + "z"},                            // high surrogate before an ordinary unit
      {u"a\xDE00z", "a" + r + "z"},                     // low surrogate alone
      {u"\xDE00\xD83D", r + r},                         // the pair in the wrong order
      {u"\xD83D\xD83D\xDE00", r + "\xF0\x9F\x98\x80"},  // a lone high one before a pair
  };
  for (const auto& c : utf16Cases) EXPECT_EQ(Utf16ToUtf8(c.in), c.out);

  const std::u16string R = u"\uFFFD";
  struct Utf8Case {
    std::string in;
    std::u16string out;
  } utf8Cases[] = {
      {"a\x80z", u"a" + R + u"z"},          // stray continuation byte
      {"\xC0\xAF", R + R},                  // overlong '/'
      {"\xE0\x80\xAF", R + R + R},          // overlong three-byte form
      {"\xED\xA0\x80", R + R + R},          // an encoded surrogate
      {"\xF4\x90\x80\x80", R + R + R + R},  // above U+10FFFF
      {"Za\xC5", u"Za" + R},                // cut off at the end
      {"\xC5z", R + u"z"},                  // lead byte without its continuation
  };
  for (const auto& c : utf8Cases)
    EXPECT_EQ(Utf8ToUtf16(c.in), c.out) << testing::PrintToString(c.in);
}

TEST(Utf16AndUtf8, NullReadsAsEmpty) {
  EXPECT_EQ(Utf16ToUtf8(static_cast<const char16_t*>(nullptr)), "");
  EXPECT_EQ(LocaleToUtf8(nullptr), "");
  EXPECT_EQ(Utf16ToUtf8(u"tekst"), "tekst");  // NUL-ended pointer form
}

// Sets LC_CTYPE for one test and puts the previous one back.
class CtypeLocale {
 public:
  CtypeLocale() : previous_(std::setlocale(LC_CTYPE, nullptr)) {}
  ~CtypeLocale() { std::setlocale(LC_CTYPE, previous_.c_str()); }
  bool use(const char* name) { return std::setlocale(LC_CTYPE, name) != nullptr; }

 private:
  std::string previous_;
};

TEST(LocaleText, CLocaleReadsTextAsUtf8) {
  CtypeLocale locale;
  ASSERT_TRUE(locale.use("C"));
  EXPECT_EQ(LocaleToUtf8("JPK_VAT-2024.xml"), "JPK_VAT-2024.xml");
  EXPECT_EQ(LocaleToUtf8("Zażółć"), "Zażółć");
  EXPECT_EQ(Utf8ToLocale("Zażółć"), "Zażółć");
}

// A Latin-2 locale: one installed on the machine, or else one compiled for this test with
// localedef into a private folder (LOCPATH).
class Latin2Locale : public testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"pl_PL.ISO-8859-2", "pl_PL.iso88592", "pl_PL"}) {
      if (locale_.use(name) && IsLatin2()) return;
    }
    const std::string target = (folder_.path() / "pl_PL.ISO-8859-2").string();
    const std::string command = "localedef -i pl_PL -f ISO-8859-2 '" + target + "' >/dev/null 2>&1";
    if (std::system(command.c_str()) == 0) {
      setenv("LOCPATH", folder_.path().c_str(), 1);
      const bool ok = locale_.use("pl_PL.ISO-8859-2") && IsLatin2();
      unsetenv("LOCPATH");  // the locale stays loaded
      if (ok) return;
    }
    GTEST_SKIP() << "no ISO-8859-2 locale available (install the Debian package locales)";
  }

  static bool IsLatin2() { return Utf8ToLocale("ą") == "\xB1"; }

  CtypeLocale locale_;
  test::TempDir folder_;
};

TEST_F(Latin2Locale, TextIsConvertedBothWays) {
  // "Zażółć gęślą jaźń" in ISO-8859-2.
  const char latin2[] = "Za\xBF\xF3\xB3\xE6 g\xEA\xB6l\xB1 ja\xBC\xF1";
  EXPECT_EQ(LocaleToUtf8(latin2), "Zażółć gęślą jaźń");
  EXPECT_EQ(Utf8ToLocale("Zażółć gęślą jaźń"), latin2);
  EXPECT_EQ(LocaleToUtf8(""), "");
}

TEST_F(Latin2Locale, EachCharacterTheCharsetLacksBecomesOneQuestionMark) {
  EXPECT_EQ(Utf8ToLocale("a€b日c\U0001F600d"), "a?b?c?d");
  EXPECT_EQ(Utf8ToLocale("a\x80"
                         "b"),
            "a?b");  // a byte that is no UTF-8 at all
  EXPECT_EQ(Utf8ToLocale("koniec\xC5"), "koniec?");
}

TEST(HostTextStorage, PointersSurviveTheirOwnersMovingInsideAVector) {
  std::vector<HostText> texts;
  std::vector<const char16_t*> pointers;
  for (int i = 0; i < 100; ++i) {
    texts.emplace_back("Numer referencyjny " + std::to_string(i) + " – łódź");
    pointers.push_back(texts.back().c_str());
  }
  // The vector has grown many times over; then its front goes and everything shifts.
  texts.erase(texts.begin());
  for (int i = 1; i < 100; ++i) {
    ASSERT_EQ(texts[i - 1].c_str(), pointers[i]) << i;
    EXPECT_EQ(Utf16ToUtf8(pointers[i]), "Numer referencyjny " + std::to_string(i) + " – łódź");
  }
  HostText moved = std::move(texts.front());
  EXPECT_EQ(moved.c_str(), pointers[1]);
  EXPECT_EQ(texts.front().str(), u"");  // the moved-from owner reads as empty
}

}  // namespace
}  // namespace qerlin::platform
