// The validator against the tax authority's JPK_V7M(3) schema closure: valid documents from a
// file and from memory, one fault at a time with its line, a schema that is nowhere, where the
// schema is taken from, and the three size paths.
#include "xml/schema_validation.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>

#include "jpk_documents.h"
#include "xml_fixture.h"

namespace qerlin::xml::test {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

const std::string kInvalidTop =
    "<p>\r\n<strong><font color=\"red\">Walidacja wykazała błędy.</font><br></strong>\r\n";

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

class SchemaValidationTest : public XmlLayerTest {
 protected:
  void SetUp() override {
    XmlLayerTest::SetUp();
    QERLIN_REQUIRE_SHARED_DATA(kV7mData);
  }

  // Validates with the test's buffer folder and Xsd folder.
  bool Validate(const std::string& file, const std::string& text, std::string& report) {
    return ValidateXmlWithSchema(file, text, buffer_.path().string(), xsd_.path().string(), report);
  }

  qerlin::test::TempDir documents_;
};

TEST_F(SchemaValidationTest, AValidDocumentGivesTheSuccessText) {
  CopyV7mSchemas(buffer_.path(), kV7mSchemaName);
  const fs::path file = documents_.path() / "deklaracja.xml";
  qerlin::test::WriteFile(file, V7mDocument());

  std::string report;
  EXPECT_TRUE(Validate(file.string(), "", report));
  EXPECT_EQ(report,
            "<font color=\"green\">Walidacja deklaracja.xml -> JPK_V7M(3)_v1-0E.xsd nie wykazała "
            "błędów.</font>");
  EXPECT_TRUE(Validate("", V7mDocument(), report));
  EXPECT_EQ(report,
            "<font color=\"green\">Walidacja JPK_V7M (3)_v1-0E -> JPK_V7M(3)_v1-0E.xsd nie "
            "wykazała błędów.</font>");
  // The layer stays up with its keep user; the list is empty for the next run.
  EXPECT_TRUE(XmlLibKeep());
  EXPECT_EQ(XmlErrorCount(), 0);
}

TEST_F(SchemaValidationTest, EachFaultIsReportedAtItsLine) {
  CopyV7mSchemas(buffer_.path(), kV7mSchemaName);
  struct Fault {
    const char* name;
    std::string from;
    std::string to;
    int line;
    const char* message;
  };
  const Fault faults[] = {
      {"missing element", "    <KodUrzedu>1471</KodUrzedu>\n", "", 9, "Element &#39;"},
      {"wrong pattern", "<NIP>5261040828</NIP>", "<NIP>0261040828</NIP>", 15, "pattern"},
      {"wrong namespace", "http://crd.gov.pl/wzor/2025/12/19/14090/",
       "http://crd.gov.pl/wzor/2021/12/27/11148/", 2, "No matching global declaration"},
      {"value out of range", "<Miesiac>2</Miesiac>", "<Miesiac>13</Miesiac>", 11, "13"},
  };
  for (const Fault& fault : faults) {
    SCOPED_TRACE(fault.name);
    const std::string document = Replaced(V7mDocument(), fault.from, fault.to);
    const fs::path file = documents_.path() / "faulty.xml";
    qerlin::test::WriteFile(file, document);
    for (const bool fromFile : {true, false}) {
      SCOPED_TRACE(fromFile ? "file" : "memory");
      std::string report;
      EXPECT_FALSE(fromFile ? Validate(file.string(), "", report) : Validate("", document, report));
      EXPECT_THAT(report, StartsWith(kInvalidTop));
      EXPECT_THAT(report, HasSubstr("linia: " + std::to_string(fault.line) + " "));
      EXPECT_THAT(report, HasSubstr(fault.message));
      EXPECT_THAT(report, testing::EndsWith("</p>\r\n"));
    }
  }
}

TEST_F(SchemaValidationTest, LinesPastTheSixteenBitRangeAreCounted) {
  CopyV7mSchemas(buffer_.path(), kV7mSchemaName);
  const int rows = 7000;  // 70,000 lines
  std::string document = V7mDocument(rows);
  // The amount of the last row: its row begins at 21 + 10 * (rows - 1); K_19 is its 8th line.
  const std::string last = "<LpSprzedazy>" + std::to_string(rows) + "</LpSprzedazy>";
  const size_t at = document.find("<K_19>100.00</K_19>", document.find(last));
  document.replace(at, 19, "<K_19>sto</K_19>");
  std::string report;
  EXPECT_FALSE(Validate("", document, report));
  EXPECT_THAT(report, HasSubstr("linia: " + std::to_string(21 + 10 * (rows - 1) + 7) + " "));
}

TEST_F(SchemaValidationTest, ASchemaFoundNowhereIsNamed) {
  facts_->connected = false;  // the page at the namespace address cannot be asked
  std::string report;
  EXPECT_FALSE(Validate("", V7mDocument(), report));
  EXPECT_THAT(report, StartsWith("<p>\r\n<font color=\"red\">Nie odnalazłem wymaganego pliku: "
                                 "JPK_V7M(3)_v1-0E.xsd<br> Wlalidacja xml -> xsd nie zostanie "
                                 "wykonana !!! </font><br>\r\n"));
}

TEST_F(SchemaValidationTest, TakesTheSchemaFromTheReadOnlyFolderUnderItsSuppliedName) {
  facts_->connected = false;
  CopyV7mSchemas(xsd_.path(), "Schemat_JPK_V7M(3)_v1-0E.xsd");
  // Its imports are found beside it once it lies in the buffer folder.
  CopyV7mSchemas(buffer_.path(), "unused.xsd");
  std::string report;
  EXPECT_TRUE(Validate("", V7mDocument(), report)) << report;
  EXPECT_THAT(report, HasSubstr("-> Schemat_JPK_V7M(3)_v1-0E.xsd nie wykazała"));
  EXPECT_TRUE(fs::exists(buffer_.path() / "Schemat_JPK_V7M(3)_v1-0E.xsd"));
}

TEST_F(SchemaValidationTest, GivesTheFoldersBackAfterEachRun) {
  CopyV7mSchemas(buffer_.path(), kV7mSchemaName);
  std::string report;
  // A first run that sets the layer up: the folders it had before (none) come back.
  ASSERT_TRUE(Validate("", V7mDocument(), report));
  EXPECT_EQ(BufferDir(), "");
  EXPECT_EQ(ReadOnlyDir(), "");
  SetBufferDir("/nonexistent/cache/");
  SetReadOnlyDir("/nonexistent/xsd/");
  ASSERT_TRUE(Validate("", V7mDocument(), report));
  EXPECT_EQ(BufferDir(), "/nonexistent/cache/");
  EXPECT_EQ(ReadOnlyDir(), "/nonexistent/xsd/");
}

TEST_F(SchemaValidationTest, UnreadableInputIsReportedWithoutValidation) {
  CopyV7mSchemas(buffer_.path(), kV7mSchemaName);
  std::string report;
  // An empty document has no header: the report says so.
  EXPECT_FALSE(Validate("", "", report));
  EXPECT_THAT(report, HasSubstr("Nie odnalazłem w nagłówku dokumentu kodu formularza"));
  EXPECT_FALSE(Validate("", "<JPK>\n<niedomkniety>", report));
  EXPECT_THAT(report, HasSubstr("Błąd przetwarzania danych wejściowych!"));
  // The parser's message with its line and column.
  EXPECT_THAT(report, HasSubstr("<font color=\"red\">linia: 2, kolumna: "));

  // The same on the parsed path: the file named, the parser's line, and no schema looked for.
  const fs::path file = documents_.path() / "zly.xml";
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << "<JPK>\n<niedomkniety>\n" << std::string(kReformatLimit, ' ');
  }
  EXPECT_FALSE(Validate(file.string(), "", report));
  EXPECT_THAT(report, HasSubstr("Błąd przetwarzania pliku: " + file.string() + " !"));
  EXPECT_THAT(report, HasSubstr("<font color=\"red\">linia: "));
  EXPECT_THAT(report, Not(HasSubstr("Nie odnalazłem wymaganego pliku")));
}

TEST_F(SchemaValidationTest, AStopAskedForBeforehandEndsTheRunWithoutAReport) {
  CopyV7mSchemas(buffer_.path(), kV7mSchemaName);
  const fs::path file = documents_.path() / "deklaracja.xml";
  qerlin::test::WriteFile(file, V7mDocument());
  std::atomic<bool> stop{true};
  for (const bool fromFile : {true, false}) {
    std::string report = "stare";
    EXPECT_FALSE(ValidateXmlWithSchema(fromFile ? file.string() : "", fromFile ? "" : V7mDocument(),
                                       buffer_.path().string(), xsd_.path().string(), report,
                                       &stop));
    EXPECT_EQ(report, "");
    EXPECT_EQ(XmlErrorCount(), 0);
  }
}

TEST(ValidationPaths, TheSizeChoosesThePath) {
  const struct {
    uint64_t size;
    ValidationPath path;
  } cases[] = {
      {0, ValidationPath::Reformatted},      {0x2000000, ValidationPath::Reformatted},
      {0x2000001, ValidationPath::Parsed},   {0xF9FFFFF, ValidationPath::Parsed},
      {0xFA00000, ValidationPath::Streamed}, {uint64_t{1} << 40, ValidationPath::Streamed},
  };
  for (const auto& c : cases) EXPECT_EQ(ValidationPathFor(c.size), c.path) << c.size;
}

// A file of exactly 0xFA00000 bytes is validated as a stream from the file: it is valid, and
// its facts must lie within the first 100 nodes, which a parsed document does not need.
TEST_F(SchemaValidationTest, AFileOfTheStreamLimitIsValidatedFromTheFile) {
  CopyV7mSchemas(buffer_.path(), kV7mSchemaName);
  const fs::path file = documents_.path() / "duzy.xml";
  std::string report;

  WriteV7mFileOfSize(file, kStreamLimit);
  EXPECT_TRUE(Validate(file.string(), "", report)) << report;
  EXPECT_EQ(report,
            "<font color=\"green\">Walidacja duzy.xml -> JPK_V7M(3)_v1-0E.xsd nie wykazała "
            "błędów.</font>");

  // A fault is reported with the file's name and its line, as for a parsed file.
  WriteV7mFileOfSize(file, kStreamLimit);
  {
    // The month sits in the header: overwritten in place, the size stays.
    std::fstream io(file, std::ios::in | std::ios::out | std::ios::binary);
    std::string head(2048, '\0');
    io.read(head.data(), static_cast<std::streamsize>(head.size()));
    io.clear();
    io.seekp(static_cast<std::streamoff>(head.find("<Miesiac>2<") + 9));
    io.put('0');
  }
  EXPECT_FALSE(Validate(file.string(), "", report));
  EXPECT_THAT(report, StartsWith(kInvalidTop + "Plik: " + file.string() +
                                 "<br><font color=\"red\">linia: 11 "));

  // Comments before the header are passed over, on the streamed path as on the others.
  WriteV7mFileOfSize(file, kStreamLimit, 120);
  EXPECT_TRUE(Validate(file.string(), "", report)) << report;
  WriteV7mFileOfSize(file, 8000, 120);
  EXPECT_TRUE(Validate(file.string(), "", report)) << report;

  // A file without the header's facts says so.
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << "<?xml version=\"1.0\"?>\n<JPK xmlns=\"http://example.invalid/\"><Inne/></JPK>\n";
    out << std::string(kStreamLimit, ' ');
  }
  EXPECT_FALSE(Validate(file.string(), "", report));
  EXPECT_EQ(report,
            "<p>\r\n<strong>Nie odnalazłem w nagłówku dokumentu kodu formularza, jego kodu "
            "systemowego i wersji schemy.<br></strong>\r\n</p>\r\n");
}

// Above the stream limit a text in memory is read as its file is: the header from its first
// nodes, then the whole text as a stream. One document gives the same verdict and the same line
// both ways, valid and with a fault.
TEST_F(SchemaValidationTest, ATextAboveTheStreamLimitIsValidatedAsItsFileIs) {
  CopyV7mSchemas(buffer_.path(), kV7mSchemaName);
  const fs::path file = documents_.path() / "duzy.xml";
  WriteV7mFileOfSize(file, kStreamLimit + 1);
  std::string text = qerlin::test::ReadFile(file);
  std::string fromFile;
  std::string fromMemory;
  EXPECT_TRUE(Validate(file.string(), "", fromFile)) << fromFile;
  EXPECT_TRUE(Validate("", text, fromMemory)) << fromMemory;
  EXPECT_EQ(fromMemory,
            "<font color=\"green\">Walidacja JPK_V7M (3)_v1-0E -> JPK_V7M(3)_v1-0E.xsd nie "
            "wykazała błędów.</font>");

  const size_t month = text.find("<Miesiac>2<");
  ASSERT_NE(month, std::string::npos);
  text[month + 9] = '0';
  qerlin::test::WriteFile(file, text);
  EXPECT_FALSE(Validate(file.string(), "", fromFile));
  EXPECT_FALSE(Validate("", text, fromMemory));
  const std::string line = "<font color=\"red\">linia: " +
                           std::to_string(1 + std::count(text.begin(), text.begin() + month, '\n'));
  EXPECT_THAT(fromFile, StartsWith(kInvalidTop + "Plik: " + file.string() + "<br>" + line + " "))
      << fromFile.substr(0, 1000);
  EXPECT_THAT(fromMemory, StartsWith(kInvalidTop + line + " ")) << fromMemory.substr(0, 1000);
}

}  // namespace
}  // namespace qerlin::xml::test
