// The text rules of packaging: form-code scan, safe file names, size texts and part names.
#include <gtest/gtest.h>

#include "packaging/document_source.h"
#include "packaging/payload.h"

namespace qerlin {
namespace {

struct FormCodeCase {
  const char* what;
  std::string text;
  bool all;
  FormCodeValues expected;
};

TEST(ReadFormCode, Table) {
  const FormCodeCase cases[] = {
      {"plain header",
       R"~(<?xml version="1.0" encoding="UTF-8"?><JPK xmlns="http://jpk.mf.gov.pl/wzor/2022/02/17/02171/">)~"
       R"~(<Naglowek><KodFormularza kodSystemowy="JPK_V7M (2)" wersjaSchemy="1-0E">JPK_VAT</KodFormularza>)~"
       R"~(<WariantFormularza>2</WariantFormularza></Naglowek></JPK>)~",
       true,
       {"JPK_V7M (2)", "1-0E", "JPK_VAT"}},
      {"prefixed element, attribute names in another case; values keep their case",
       R"~(<tns:JPK><tns:Naglowek><tns:KodFormularza KODSYSTEMOWY="JPK_FA (4)" WersjaSchemy="1-0">jpk_FA</tns:KodFormularza>)~",
       true,
       {"JPK_FA (4)", "1-0", "jpk_FA"}},
      {"no kodSystemowy: nothing is read",
       R"~(<JPK><KodFormularza wersjaSchemy="1-0">JPK_VAT</KodFormularza></JPK>)~",
       false,
       {}},
      {"no wersjaSchemy: only the system code",
       R"~(<JPK><KodFormularza kodSystemowy="JPK_VAT (3)">JPK_VAT</KodFormularza></JPK>)~",
       false,
       {"JPK_VAT (3)", "", ""}},
      {"start tag without attributes: the '>' right after the name is skipped",
       R"~(<a kodSystemowy="X" wersjaSchemy="1"/><KodFormularza>AB>CD</KodFormularza>)~",
       true,
       {"X", "1", "CD"}},
      {"start tag without attributes and no later '>' before the end tag",
       R"~(<a kodSystemowy="X" wersjaSchemy="1"/><KodFormularza>JPK</KodFormularza>)~",
       false,
       {"X", "1", ""}},
      {"empty attribute value: the closing quote is looked for from its second byte",
       R"~(<KodFormularza kodSystemowy="" wersjaSchemy="1-0">JPK</KodFormularza>)~",
       true,
       {"\" wersjaSchemy=", "1-0", "JPK"}},
      {"prefixed name with no '<' before it",
       R"~(kodSystemowy="A" wersjaSchemy="B" jpk:KodFormularza>T</jpk:KodFormularza>)~",
       false,
       {"A", "B", ""}},
      {"end tag missing",
       R"~(<KodFormularza kodSystemowy="A" wersjaSchemy="B">T)~",
       false,
       {"A", "B", ""}},
      {"empty text", "", false, {}},
      {"a prefix of a million bytes",
       R"~(<a kodSystemowy="X" wersjaSchemy="1"/><)~" + std::string(1'000'000, 'p') +
           ":KodFormularza>>T</" + std::string(1'000'000, 'P') + ":kodformularza>",
       true,
       {"X", "1", "T"}},
      {"a prefixed name a million bytes after the last '<', which opens another tag",
       R"~(<a kodSystemowy="X" wersjaSchemy="1"/>)~" + std::string(1'000'000, 'x') +
           ":kodFormularza>T</x:kodFormularza>",
       false,
       {"X", "1", ""}},
      {"a prefixed name with no '<' before it, a million bytes in",
       R"~(kodSystemowy="X" wersjaSchemy="1" )~" + std::string(1'000'000, 'x') +
           ":kodFormularza>T</x:kodFormularza>",
       false,
       {"X", "1", ""}},
  };
  for (const auto& c : cases) {
    FormCodeValues values{"old", "old", "old"};
    EXPECT_EQ(ReadFormCode(c.text.data(), c.text.size(), values), c.all) << c.what;
    EXPECT_EQ(values.systemCode, c.expected.systemCode) << c.what;
    EXPECT_EQ(values.schemaVersion, c.expected.schemaVersion) << c.what;
    EXPECT_EQ(values.formCode, c.expected.formCode) << c.what;
  }
}

TEST(ReadFormCode, ReadsOnlyTheGivenCount) {
  std::string text = R"~(<KodFormularza kodSystemowy="A" wersjaSchemy="B">T</KodFormularza>)~";
  FormCodeValues values;
  EXPECT_FALSE(ReadFormCode(text.data(), text.size() - 3, values));
  EXPECT_EQ(values.systemCode, "A");
  EXPECT_EQ(values.formCode, "");
}

// A scan of a large document can be stopped: it asks now and then whether to go on.
TEST(ReadFormCode, StopsWhenAskedTo) {
  const std::string text =
      R"~(<a kodSystemowy="X" wersjaSchemy="1"/>)~" + std::string(8 << 20, 'x') + ":kodFormularza>";
  int asked = 0;
  FormCodeValues values;
  EXPECT_THROW(ReadFormCode(text.data(), text.size(), values,
                            [&] {
                              ++asked;
                              return true;
                            }),
               ScanInterrupted);
  EXPECT_EQ(asked, 1);

  asked = 0;
  EXPECT_FALSE(ReadFormCode(text.data(), text.size(), values, [&] {
    ++asked;
    return false;
  }));
  EXPECT_GT(asked, 1);
  EXPECT_EQ(values.systemCode, "X");
  EXPECT_EQ(values.formCode, "");
}

TEST(SanitizeFileName, Table) {
  const std::pair<std::string, std::string> cases[] = {
      {"JPK_VAT-2024.01.xml", "JPK_VAT-2024.01.xml"},
      {"Mój plik.xml", "M_j_plik.xml"},
      {"żółw", "___w"},
      {"a\xF0\x9F\x98\x80"
       "b.xml",
       "a__b.xml"},  // one character, two UTF-16 units
      {"..\\x:y*?", ".._x_y__"},
      {"", ""},
  };
  for (const auto& [name, safe] : cases) EXPECT_EQ(SanitizeFileName(name), safe) << name;
}

TEST(SizeText, Table) {
  const std::pair<int64_t, std::string> cases[] = {
      {0, "KB"},      // "#.#" shows nothing for zero
      {51, "KB"},     // 0.0498 rounds to nothing
      {52, ".1KB"},   // no digit before the separator
      {256, ".3KB"},  // 0.25: halves round up
      {1023, "1KB"},  // 0.999 rounds to a whole number: no separator
      {1024, "1KB"},
      {1536, "1.5KB"},
      {1'000'000, "976.6KB"},
      {1'000'001, "1MB"},
      {1'310'720, "1.3MB"},  // 1.25
      {10'000'000, "9.5MB"},
      {1'073'741'824, "1024MB"},
      {int64_t{5} * 1024 * 1024 * 1024 + 1, "5120MB"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(SizeText(bytes), text) << bytes;
}

TEST(PartName, Table) {
  struct Case {
    std::string name;
    bool split;
    int64_t index;
    std::string part;
  } cases[] = {
      {"JPK.xml", false, 0, "JPK.zip"}, {"JPK.xml", true, 0, "JPK.000"},
      {"JPK.xml", true, 2, "JPK.002"},  {"JPK.xml", true, 1000, "JPK.1000"},
      {"noext", false, 0, "noext.zip"}, {"noext", true, 7, "noext.007"},
      {"a.b.c", false, 0, "a.b.zip"},   {".xml", false, 0, ".zip"},
  };
  for (const auto& c : cases) EXPECT_EQ(PartName(c.name, c.split, c.index), c.part) << c.name;
}

}  // namespace
}  // namespace qerlin
