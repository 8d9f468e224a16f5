// The validation exports' unit as a host uses it: the call waits while its loop turns, one
// validation at a time, a break from another thread, the supplied schemas copied into the
// buffer folder, and the texts handed out.
#include <gmock/gmock.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "credentials/last_error.h"
#include "engine/xml_validation.h"
#include "jpk_documents.h"
#include "platform/event_loop.h"
#include "platform/text.h"
#include "xml/schema_validation.h"
#include "xml_fixture.h"

namespace qerlin::xml::test {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

const char* const kBusy = "Należy poczekać na zakończenie trwającego wątku sprawdzania XML";

std::string Text(const std::optional<std::string>& report) { return report ? *report : "(null)"; }

class ValidationExportsTest : public XmlLayerTest {
 protected:
  void SetUp() override {
    XmlLayerTest::SetUp();
    platform::SetLoopBackend(platform::LoopBackend::Std);
    TakeLastError();
  }
  void TearDown() override {
    FinalizeXMLValidate();
    XmlLayerTest::TearDown();
  }
  std::u16string Path(const fs::path& path) { return platform::Utf8ToUtf16(path.string()); }

  qerlin::test::TempDir documents_;
};

TEST_F(ValidationExportsTest, ValidatesTextAndFilesWithTheSuppliedSchemas) {
  QERLIN_REQUIRE_SHARED_DATA(kV7mData);
  CopyV7mSchemas(xsd_.path(), kV7mSchemaName);
  const fs::path file = documents_.path() / "deklaracja.xml";
  qerlin::test::WriteFile(file, V7mDocument());

  std::optional<std::string> report;
  EXPECT_TRUE(ValidateXml(true, nullptr, Path(file).c_str(), report));
  EXPECT_EQ(Text(report),
            "<font color=\"green\">Walidacja deklaracja.xml -> JPK_V7M(3)_v1-0E.xsd nie wykazała "
            "błędów.</font>");
  EXPECT_TRUE(fs::exists(buffer_.path() / kV7mSchemaName));
  const std::string invalid =
      V7mDocument().replace(V7mDocument().find("<Miesiac>2"), 10, "<Miesiac>0");
  EXPECT_FALSE(ValidateXml(false, invalid.c_str(), nullptr, report));
  EXPECT_THAT(Text(report), HasSubstr("Walidacja wykazała błędy."));
  EXPECT_EQ(TakeLastError().ErrCode, 0);
}

TEST_F(ValidationExportsTest, NoTextNoNameOrNoFile) {
  std::optional<std::string> report;
  EXPECT_FALSE(ValidateXml(false, nullptr, nullptr, report));
  EXPECT_EQ(Text(report), "");

  report.reset();
  EXPECT_FALSE(ValidateXml(true, nullptr, nullptr, report));
  EXPECT_EQ(Text(report), "(null)");

  const fs::path missing = documents_.path() / "brak.xml";
  EXPECT_FALSE(ValidateXml(true, nullptr, Path(missing).c_str(), report));
  EXPECT_EQ(Text(report), "Brak pliku: " + missing.string() + "!");
}

TEST_F(ValidationExportsTest, CopiesTheSuppliedSchemasExceptTheSchematOnes) {
  qerlin::test::WriteFile(xsd_.path() / "Schemat_X.xsd", "<nowy/>");
  qerlin::test::WriteFile(xsd_.path() / "SCHEMAT_z.xsd", "<nowy/>");
  qerlin::test::WriteFile(xsd_.path() / "Y.xsd", "<nowy/>");
  qerlin::test::WriteFile(xsd_.path() / "W.xsd", "<nowy/>");
  qerlin::test::WriteFile(buffer_.path() / "W.xsd", "<stary/>");
  std::optional<std::string> report;
  ValidateXml(false, "<a/>", nullptr, report);
  EXPECT_TRUE(fs::exists(buffer_.path() / "Y.xsd"));
  EXPECT_FALSE(fs::exists(buffer_.path() / "Schemat_X.xsd"));
  EXPECT_FALSE(fs::exists(buffer_.path() / "SCHEMAT_z.xsd"));
  EXPECT_EQ(qerlin::test::ReadFile(buffer_.path() / "W.xsd"), "<stary/>");
}

// A second validation is refused while one runs; a break from another thread ends the running
// one promptly, and the next one works.
TEST_F(ValidationExportsTest, OneAtATimeAndABreakFromAnotherThread) {
  QERLIN_REQUIRE_SHARED_DATA(kV7mData);
  CopyV7mSchemas(xsd_.path(), kV7mSchemaName);
  const fs::path file = documents_.path() / "duzy.xml";
  WriteV7mFileOfSize(file, kStreamLimit);
  const std::u16string path = Path(file);

  std::atomic<bool> refused{false};
  std::string refusedText = "untouched";
  std::thread other([&] {
    while (!XmlValidationRunning()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::optional<std::string> report;
    refused = !ValidateXml(false, "<a/>", nullptr, report) && !report;
    const TLastErrorRec error = TakeLastError();
    refusedText = std::to_string(error.ErrCode) + " " + error.ErrText;
    BreakXmlValidation();
  });
  std::optional<std::string> report;
  EXPECT_FALSE(ValidateXml(true, nullptr, path.c_str(), report));
  other.join();
  EXPECT_EQ(Text(report), "Sprawdzanie danych XML zostało przerwane.");
  EXPECT_TRUE(refused);
  EXPECT_EQ(refusedText, std::string("-1 ") + kBusy);
  EXPECT_FALSE(XmlValidationRunning());

  qerlin::test::WriteFile(file, V7mDocument());
  EXPECT_TRUE(ValidateXml(true, nullptr, path.c_str(), report)) << Text(report);
}

TEST_F(ValidationExportsTest, ABreakWithNothingRunningChangesNothing) {
  BreakXmlValidation();
  std::optional<std::string> report;
  EXPECT_FALSE(ValidateXml(false, nullptr, nullptr, report));
  EXPECT_EQ(Text(report), "");
}

TEST_F(ValidationExportsTest, TheFileNameCheckSharesTheText) {
  const fs::path file = documents_.path() / "a.xm";
  qerlin::test::WriteFile(file, "<a/>");
  std::optional<std::string> report;
  EXPECT_FALSE(ValidateFileName(Path(file).c_str(), report));
  EXPECT_THAT(Text(report), HasSubstr("jest zbyt krótka."));
  report.reset();
  EXPECT_TRUE(ValidateFileName(nullptr, report));
  EXPECT_TRUE(ValidateFileName(u"", report));
  EXPECT_EQ(Text(report), "(null)");
}

TEST_F(ValidationExportsTest, FinalisationEndsTheKeepUse) {
  std::optional<std::string> report;
  ValidateXml(false, "<a/>", nullptr, report);
  EXPECT_TRUE(XmlLibKeep());
  FinalizeXMLValidate();
  EXPECT_FALSE(XmlLibKeep());
  EXPECT_FALSE(XmlLayerUp());
}

}  // namespace
}  // namespace qerlin::xml::test
