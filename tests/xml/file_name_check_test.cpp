// The check of a file's name: which names pass, and the lines of those that do not.
#include "xml/file_name_check.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/text/text.h"
#include "support/test_support.h"

namespace qerlin::xml::test {
namespace {

namespace fs = std::filesystem;

const std::string kShort = "jest zbyt krótka.\n\nMinimalna długość nazwy pliku to 5 znaków.";
const std::string kLong =
    "jest zbyt długa.\n\nMaksymalna długość nazwy bez rozszerzenia to 51 znaków.";
const std::string kCharacters =
    "zawiera niewłaściwe znaki.\n\nDozwolone znaki to: a-z A-Z 0-9 _ . -";

// Each report line is "Nazwa pliku", then the name as shown, then the rule's text.
std::string Line(const std::string& name, const std::string& rest) {
  return "Nazwa pliku " + name + " " + rest;
}

TEST(FileNameCheck, NamesOfExistingFiles) {
  qerlin::test::TempDir folder;
  const std::string stem51(51, 'a');
  const std::string stem52(52, 'a');
  // The five-character "abcde" passes while the four-character "a.xm" is too short. The limit of
  // 51 applies to the stem, so 51 a's plus ".xml" pass and 52 fail. In a characters line each
  // space is shown as U+00A0. Failing rules are joined by \r\n, with the length rule before the
  // characters rule.
  const struct {
    std::string name;
    bool passes;
    std::string report;
  } cases[] = {
      {"JPK_V7M-2026.02.xml", true, ""},
      {"abcde", true, ""},
      {stem51 + ".xml", true, ""},
      {"a.xm", false, Line("a.xm", kShort)},
      {stem52 + ".xml", false, Line(stem52 + ".xml", kLong)},
      {"plik zły.xml", false, Line("plik\u00A0zły.xml", kCharacters)},
      {"łódź.xml", false, Line("łódź.xml", kCharacters)},
      // Every rule that fails adds its line.
      {"ą b", false, Line("ą b", kShort) + "\r\n" + Line("ą\u00A0b", kCharacters)},
      {stem52 + " .x", false,
       Line(stem52 + " .x", kLong) + "\r\n" + Line(stem52 + "\u00A0.x", kCharacters)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = folder.path() / c.name;
    qerlin::test::WriteFile(path, "<a/>");
    const FileNameVerdict verdict = CheckFileName(platform::Utf8ToUtf16(path.string()));
    EXPECT_EQ(verdict.passed, c.passes);
    // Any existing file gets a report, an empty one when its name passes.
    ASSERT_TRUE(verdict.report.has_value());
    EXPECT_EQ(platform::Utf16ToUtf8(*verdict.report), c.report);
  }
}

TEST(FileNameCheck, AMissingFileOrNoName) {
  qerlin::test::TempDir folder;
  const std::string missing = (folder.path() / "brak.xml").string();
  const FileNameVerdict verdict = CheckFileName(platform::Utf8ToUtf16(missing));
  EXPECT_FALSE(verdict.passed);
  EXPECT_EQ(platform::Utf16ToUtf8(verdict.report.value()), "Nie znaleziono pliku: " + missing);
  // A folder is no file.
  EXPECT_FALSE(CheckFileName(platform::Utf8ToUtf16(folder.path().string())).passed);

  // An empty name passes with no report at all, unlike a missing file.
  const FileNameVerdict empty = CheckFileName(u"");
  EXPECT_TRUE(empty.passed);
  EXPECT_FALSE(empty.report.has_value());
}

}  // namespace
}  // namespace qerlin::xml::test
