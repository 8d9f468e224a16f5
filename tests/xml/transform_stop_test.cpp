// A stop that comes while a transformation runs: the receipt page and a transformation thread end
// within a second of it, whatever the stylesheet is doing (one long XPath expression, or many
// instructions), and the stopped page says it was stopped.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "QerlinUI.h"
#include "platform/loop/event_loop.h"
#include "platform/loop/stop_path.h"
#include "platform/text/text.h"
#include "support/test_timeouts.h"
#include "xml/receipt.h"
#include "xml/xml_to_html.h"
#include "xml_fixture.h"

namespace qerlin::xml::test {
namespace transform_stop {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// How long after its stop a transformation may still run (README: within a second).
constexpr auto kStopBound = 1s;

// A receipt of `fields` fields with distinct values, in the shape the gateway delivers.
std::string LargeReceipt(int fields) {
  std::string children =
      "<NumerReferencyjny>f3a1c2b4d5e6f708a9b0c1d2e3f4a5b6</NumerReferencyjny>"
      "<KodFormularza kodSystemowy=\"JPK_V7M (3)\" wersjaSchemy=\"1-0E\">JPK_VAT</KodFormularza>";
  for (int i = 0; i < fields; ++i) {
    const std::string name = "Pole" + std::to_string(i);
    children += "<" + name + ">w" + std::to_string(i) + "</" + name + ">";
  }
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
         "<ds:Signature xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\"><ds:SignedInfo/>"
         "<ds:Object><Potwierdzenie xmlns=\"http://upo.schematy.mf.gov.pl/KD/2008/01/\" "
         "wersjaSchemy=\"7.0\">" +
         children + "</Potwierdzenie></ds:Object></ds:Signature>";
}

// A stylesheet that first reads "started.xml" beside itself (the sign that the transformation
// runs) and then works on a receipt of `fields` fields for seconds (unstopped, on a fast machine).
struct LongRun {
  const char* name;
  const char* work;
  int fields;
};
const LongRun kLongRuns[] = {
    // Every field compared with each field after it: one XPath expression.
    {"one long expression", "<xsl:value-of select=\"count(/*/*[. = following-sibling::*])\"/>",
     12000},
    // Nested loops over the fields: many instructions.
    {"many instructions",
     "<xsl:for-each select=\"/*/*\"><xsl:for-each select=\"/*/*\"><xsl:if test=\"false()\"/>"
     "</xsl:for-each></xsl:for-each>",
     6000},
};

std::string LongStylesheet(const LongRun& run) {
  return std::string(
             "<?xml version=\"1.0\" encoding=\"UTF-8\"?><xsl:stylesheet version=\"1.0\" "
             "xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\"><xsl:output "
             "method=\"html\"/><xsl:template match=\"/\"><html><xsl:value-of "
             "select=\"name(document('started.xml')/*)\"/>") +
         run.work + "</html></xsl:template></xsl:stylesheet>";
}

// "started.xml", watched: the transformation opening it is the sign that it runs.
class StartSign {
 public:
  explicit StartSign(const fs::path& path) : watch_(inotify_init1(IN_CLOEXEC)) {
    std::ofstream(path, std::ios::binary) << "<started/>";
    EXPECT_GE(watch_, 0);
    EXPECT_GE(inotify_add_watch(watch_, path.c_str(), IN_OPEN), 0);
  }
  ~StartSign() { close(watch_); }
  StartSign(const StartSign&) = delete;
  StartSign& operator=(const StartSign&) = delete;

  // Waits until the transformation opens the file; false when it did not within the limit.
  bool AwaitTransformation() {
    pollfd ready{watch_, POLLIN, 0};
    const auto limit = qerlin::test::Scaled(60s);
    if (poll(&ready, 1, static_cast<int>(limit.count())) != 1) return false;
    alignas(inotify_event) char events[4096];
    return read(watch_, events, sizeof events) > 0;
  }

 private:
  int watch_;
};

class TransformStopTest : public XmlLayerTest {
 protected:
  void SetUp() override {
    XmlLayerTest::SetUp();
    StartXmlLib(false);
  }
  void TearDown() override {
    platform::OpenStopPath();
    FreeReceiptComponent();
    XmlLayerTest::TearDown();
  }
  // The stylesheet of receipts of version 7.0, as the build names it in the Xsd folder.
  void InstallStylesheet(const LongRun& run) {
    std::ofstream(xsd_.path() / "JpkUPO_v7-0.xsl", std::ios::binary) << LongStylesheet(run);
  }
  static std::chrono::milliseconds Since(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  }
};

// FinalizeDLL (the stop path's stop) while the page's transformation runs: the call returns
// within a second with the stopped page, and the finalisation of the pages does not wait.
TEST_F(TransformStopTest, APageStoppedInsideItsTransformationEndsWithinASecond) {
  for (const LongRun& run : kLongRuns) {
    SCOPED_TRACE(run.name);
    const std::string upo = LargeReceipt(run.fields);
    InstallStylesheet(run);
    StartSign sign(xsd_.path() / "started.xml");
    std::string page;
    Clock::time_point returned;
    std::thread host([&] {
      const char16_t* html = nullptr;
      EXPECT_EQ(::PrepareHTMLUPO(upo.c_str(), u"", &html), 1);
      returned = Clock::now();
      page = platform::Utf16ToUtf8(html);
    });
    const bool started = sign.AwaitTransformation();
    const Clock::time_point stop = Clock::now();
    platform::StopAllWork();
    EXPECT_TRUE(platform::WaitForWorkOfOtherThreads({}, qerlin::test::Scaled(kStopBound)));
    host.join();
    EXPECT_TRUE(started);
    EXPECT_LE(std::chrono::duration_cast<std::chrono::milliseconds>(returned - stop),
              qerlin::test::Scaled(kStopBound));
    EXPECT_EQ(page, "<html>Przygotowanie strony UPO zostało przerwane.</html>");
    const Clock::time_point finalising = Clock::now();
    FreeReceiptComponent();
    EXPECT_LE(Since(finalising), qerlin::test::Scaled(kStopBound));
    platform::OpenStopPath();
  }
}

// A transformation thread stopped while it transforms, by its component's Cancel or by the stop
// path: the thread has ended within a second.
TEST_F(TransformStopTest, AThreadStoppedInsideItsTransformationEndsWithinASecond) {
  platform::SetLoopBackend(platform::LoopBackend::Std);
  struct Stop {
    const char* name;
    bool byCancel;
  };
  for (const Stop& how : {Stop{"Cancel", true}, Stop{"the stop path", false}}) {
    for (const LongRun& run : kLongRuns) {
      SCOPED_TRACE(std::string(how.name) + ", " + run.name);
      // The receipt document as the page builds it, which the component renders with the
      // stylesheet of the Xsd folder.
      std::string receipt;
      std::string errors;
      ASSERT_TRUE(PrepareUpoXML("", LargeReceipt(run.fields), "", "", "", receipt, errors))
          << errors;
      InstallStylesheet(run);
      StartSign sign(xsd_.path() / "started.xml");
      auto component = std::make_unique<TXMLToHTML>();
      component->SetReadOnlyDir(xsd_.path().string());
      component->SetMakeJpkUpo(true);
      component->SetXML(receipt);
      component->RunTransform("");
      ASSERT_TRUE(sign.AwaitTransformation());
      const Clock::time_point stop = Clock::now();
      if (how.byCancel) {
        component->Cancel();
        component.reset();  // joins the thread
      } else {
        platform::StopAllWork();
        EXPECT_TRUE(platform::WaitForWorkOfOtherThreads({}, qerlin::test::Scaled(kStopBound)));
        component.reset();
        platform::OpenStopPath();
      }
      EXPECT_LE(Since(stop), qerlin::test::Scaled(kStopBound));
    }
  }
}

}  // namespace transform_stop
}  // namespace qerlin::xml::test
