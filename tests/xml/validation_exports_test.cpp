// The validation exports' unit as a host uses it: the call waits while its loop turns, one
// validation at a time, a break from another thread, the supplied schemas copied into the
// buffer folder, and the texts handed out.
#include <gmock/gmock.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "credentials/last_error.h"
#include "engine/xml_validation.h"
#include "jpk_documents.h"
#include "platform/event_loop.h"
#include "platform/text.h"
#include "support/test_timeouts.h"
#include "xml/schema_validation.h"
#include "xml_fixture.h"

namespace qerlin::xml::test {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

const char* const kBusy = "Należy poczekać na zakończenie trwającego wątku sprawdzania XML";

std::string Text(const char16_t* text) { return text ? platform::Utf16ToUtf8(text) : "(null)"; }

class ValidationExportsTest : public XmlLayerTest {
 protected:
  void SetUp() override {
    XmlLayerTest::SetUp();
    platform::SetLoopBackend(platform::LoopBackend::Std);
    TakeGlobalLastError();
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

  const char16_t* report = nullptr;
  EXPECT_TRUE(ValidateXml(true, nullptr, Path(file).c_str(), &report));
  EXPECT_EQ(Text(report),
            "<font color=\"green\">Walidacja deklaracja.xml -> JPK_V7M(3)_v1-0E.xsd nie wykazała "
            "błędów.</font>");
  EXPECT_TRUE(fs::exists(buffer_.path() / kV7mSchemaName));
  const std::string invalid =
      V7mDocument().replace(V7mDocument().find("<Miesiac>2"), 10, "<Miesiac>0");
  EXPECT_FALSE(ValidateXml(false, invalid.c_str(), nullptr, &report));
  EXPECT_THAT(Text(report), HasSubstr("Walidacja wykazała błędy."));
  EXPECT_EQ(TakeGlobalLastError().ErrCode, 0);
}

TEST_F(ValidationExportsTest, NoTextNoNameOrNoFile) {
  const char16_t* report = nullptr;
  EXPECT_FALSE(ValidateXml(false, nullptr, nullptr, &report));
  EXPECT_EQ(Text(report), "");

  report = u"untouched";
  EXPECT_FALSE(ValidateXml(true, nullptr, nullptr, &report));
  EXPECT_EQ(Text(report), "untouched");

  const fs::path missing = documents_.path() / "brak.xml";
  EXPECT_FALSE(ValidateXml(true, nullptr, Path(missing).c_str(), &report));
  EXPECT_EQ(Text(report), "Brak pliku: " + missing.string() + "!");
}

TEST_F(ValidationExportsTest, CopiesTheSuppliedSchemasExceptTheSchematOnes) {
  qerlin::test::WriteFile(xsd_.path() / "Schemat_X.xsd", "<nowy/>");
  qerlin::test::WriteFile(xsd_.path() / "SCHEMAT_z.xsd", "<nowy/>");
  qerlin::test::WriteFile(xsd_.path() / "Y.xsd", "<nowy/>");
  qerlin::test::WriteFile(xsd_.path() / "W.xsd", "<nowy/>");
  qerlin::test::WriteFile(buffer_.path() / "W.xsd", "<stary/>");
  const char16_t* report = nullptr;
  ValidateXml(false, "<a/>", nullptr, &report);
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
    if (!qerlin::test::EventuallyTrue([] { return XmlValidationRunning(); },
                                      std::chrono::seconds(30))) {
      ADD_FAILURE() << "the validation never started";
      return;
    }
    const char16_t* report = nullptr;
    refused = !ValidateXml(false, "<a/>", nullptr, &report) && report == nullptr;
    const TLastErrorRec error = TakeGlobalLastError();
    refusedText = std::to_string(error.ErrCode) + " " + error.ErrText;
    BreakXmlValidation();
  });
  const char16_t* report = nullptr;
  EXPECT_FALSE(ValidateXml(true, nullptr, path.c_str(), &report));
  other.join();
  EXPECT_EQ(Text(report), "Sprawdzanie danych XML zostało przerwane.");
  EXPECT_TRUE(refused);
  EXPECT_EQ(refusedText, std::string("-1 ") + kBusy);
  EXPECT_FALSE(XmlValidationRunning());

  qerlin::test::WriteFile(file, V7mDocument());
  EXPECT_TRUE(ValidateXml(true, nullptr, path.c_str(), &report)) << Text(report);
}

TEST_F(ValidationExportsTest, ABreakWithNothingRunningChangesNothing) {
  BreakXmlValidation();
  const char16_t* report = nullptr;
  EXPECT_FALSE(ValidateXml(false, nullptr, nullptr, &report));
  EXPECT_EQ(Text(report), "");
}

TEST_F(ValidationExportsTest, TheFileNameCheckSharesTheText) {
  const fs::path file = documents_.path() / "a.xm";
  qerlin::test::WriteFile(file, "<a/>");
  const char16_t* report = nullptr;
  EXPECT_FALSE(ValidateFileName(Path(file).c_str(), &report));
  EXPECT_THAT(Text(report), HasSubstr("jest zbyt krótka."));
  report = u"untouched";
  EXPECT_TRUE(ValidateFileName(nullptr, &report));
  EXPECT_TRUE(ValidateFileName(u"", &report));
  EXPECT_EQ(Text(report), "untouched");
}

TEST_F(ValidationExportsTest, FinalisationEndsTheKeepUse) {
  const char16_t* report = nullptr;
  ValidateXml(false, "<a/>", nullptr, &report);
  EXPECT_TRUE(XmlLibKeep());
  FinalizeXMLValidate();
  EXPECT_FALSE(XmlLibKeep());
  EXPECT_FALSE(XmlLayerUp());
}

}  // namespace
}  // namespace qerlin::xml::test
