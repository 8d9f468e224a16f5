// Transformations on threads: the end event on the host's loop, a second start or the
// component's end while a thread runs or waits, two components at once, and a stylesheet that
// cannot be downloaded.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "loopback_server.h"
#include "platform/loop/event_loop.h"
#include "support/loop_turns.h"
#include "support/test_timeouts.h"
#include "xml/xml_to_html.h"
#include "xml_fixture.h"

namespace qerlin::xml::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A JPK-like document in `ns` whose stylesheet is called "X(1)_v1-0.xsl".
std::string Document(const std::string& ns) {
  return "<a:JPK xmlns:a=\"" + ns +
         "\"><a:Naglowek><a:KodFormularza kodSystemowy=\"X (1)\" wersjaSchemy=\"1-0\">X"
         "</a:KodFormularza></a:Naglowek></a:JPK>";
}

// The word is placed between the tags without escaping, so it must be plain text;
// TheEndEventArrivesOnTheHostsLoop looks for "<p>strona</p>", the word that SetUp installs.
std::string Stylesheet(const std::string& word) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><xsl:stylesheet version=\"1.0\" "
         "xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\"><xsl:output method=\"html\"/>"
         "<xsl:template match=\"/\"><html><p>" +
         word + "</p></html></xsl:template></xsl:stylesheet>";
}

// One entry is added to each vector per end event, so pages[i] and threads[i] always describe the
// same event.
struct Ends {
  std::vector<std::string> pages;
  std::vector<std::thread::id> threads;
};

class TransformThreadsTest : public XmlLayerTest {
 protected:
  void SetUp() override {
    XmlLayerTest::SetUp();
    // The backend is set before CurrentLoop is taken, so loop_ is the loop of this thread that
    // PumpUntil and PumpFor turn; the end events are expected to run there.
    platform::SetLoopBackend(platform::LoopBackend::Std);
    loop_ = platform::CurrentLoop();
    // Components get this folder through SetBufferDir, so the stylesheet is found locally and no
    // download is needed unless a test removes it.
    std::ofstream(buffer_.path() / "X(1)_v1-0.xsl", std::ios::binary) << Stylesheet("strona");
  }

  // A component with its document prepared and its end events collected in `ends`.
  std::unique_ptr<TXMLToHTML> Prepared(Ends& ends, const std::string& ns = "urn:jpk") {
    auto component = std::make_unique<TXMLToHTML>();
    component->SetBufferDir(bufferDir());
    // The handler holds `ends` by reference: each test declares its Ends before its component, so
    // Ends outlives every event the component could still deliver.
    component->SetOnEndTransform(
        [&ends](const void*, const std::string& html, const std::string&, int32_t) {
          ends.pages.push_back(html);
          ends.threads.push_back(std::this_thread::get_id());
        });
    component->SetXML(Document(ns));
    return component;
  }

  // Turns the host's loop until `done` holds or Scaled(2 s) has passed.
  template <typename Done>
  void PumpUntil(Done done) {
    qerlin::test::TurnUntil(*loop_, done, 2s);
  }
  void PumpFor(std::chrono::milliseconds time) {
    // The loop is turned for the whole time, not until something happens, so any late or second
    // event has the chance to arrive before the count is checked.
    const auto deadline = std::chrono::steady_clock::now() + time;
    while (std::chrono::steady_clock::now() < deadline) loop_->iterateBlocking(10ms);
  }

  std::shared_ptr<platform::EventLoop> loop_;
};

TEST_F(TransformThreadsTest, TheEndEventArrivesOnTheHostsLoop) {
  Ends ends;
  auto component = Prepared(ends);
  component->RunTransform("");
  PumpUntil([&] { return !ends.pages.empty(); });
  ASSERT_EQ(ends.pages.size(), 1u);
  EXPECT_NE(ends.pages[0].find("<p>strona</p>"), std::string::npos) << ends.pages[0];
  // The handler ran on the test thread, not on the transformation thread.
  EXPECT_EQ(ends.threads[0], std::this_thread::get_id());
  // Any second delivery of the same end would show up in this window.
  PumpFor(50ms);
  EXPECT_EQ(ends.pages.size(), 1u);
}

TEST_F(TransformThreadsTest, OnlyTheLastOfTwoStartsDelivers) {
  Ends ends;
  auto component = Prepared(ends);
  component->RunTransform("");
  // The second start comes before the first has delivered; after the first event arrives, a
  // further 100 ms must bring no other.
  component->RunTransform("");
  PumpUntil([&] { return !ends.pages.empty(); });
  PumpFor(100ms);
  EXPECT_EQ(ends.pages.size(), 1u);
}

TEST_F(TransformThreadsTest, AComponentThatGoesTakesItsThreadsAndTheirEvents) {
  Ends ends;
  auto component = Prepared(ends);
  component->RunTransform("");
  // The thread finishes and waits for the host, or is still working: either way it is
  // released and joined, and its queued event never runs.
  std::this_thread::sleep_for(20ms);
  // Destroying the component right away leaves no time for its event to be pumped; the following
  // turns of the loop must find nothing queued.
  component.reset();
  PumpFor(100ms);
  EXPECT_TRUE(ends.pages.empty());
}

TEST_F(TransformThreadsTest, CancelEndsTheThreadWithoutAnEvent) {
  Ends ends;
  auto component = Prepared(ends);
  component->RunTransform("");
  // Cancel is called immediately after the start, while the thread is still running.
  component->Cancel();
  PumpFor(100ms);
  EXPECT_TRUE(ends.pages.empty());
}

TEST_F(TransformThreadsTest, TwoComponentsRunThreadsAtOnce) {
  Ends first, second;
  auto a = Prepared(first);
  auto b = Prepared(second);
  a->RunTransform("");
  b->RunTransform("");
  PumpUntil([&] { return !first.pages.empty() && !second.pages.empty(); });
  EXPECT_EQ(first.pages.size(), 1u);
  EXPECT_EQ(second.pages.size(), 1u);
}

TEST_F(TransformThreadsTest, AStylesheetThatCannotBeDownloadedEndsTheThreadWithItsMessage) {
  // The listing page links to ./styl.xsl and every other path gets a 404, so the stylesheet
  // download is the request that fails.
  qerlin::test::LoopbackServer site([](const qerlin::test::SeenRequest& request) {
    if (request.target == "/wzor/")
      return qerlin::test::Answer{200, "<a href=\"./styl.xsl\">styl</a>\n", {}};
    return qerlin::test::Answer{404, "nie ma", {}};
  });
  // Without the local copy the component has to download the stylesheet through the namespace
  // address.
  fs::remove(buffer_.path() / "X(1)_v1-0.xsl");
  Ends ends;
  auto component = Prepared(ends, site.origin() + "/wzor/");
  // ErrTx starts empty, so the message found later can only have come from this run.
  ASSERT_EQ(component->ErrTx(), "");
  component->RunTransform("");
  // The relative link ./styl.xsl resolves against origin + "/wzor/", giving origin +
  // "/wzor/styl.xsl".
  const std::string expected = "Błąd połączenia z adresem: " + site.origin() + "/wzor/styl.xsl<br>";
  PumpUntil([&] { return component->ErrTx().find(expected) != std::string::npos; });
  EXPECT_NE(component->ErrTx().find(expected), std::string::npos) << component->ErrTx();
  PumpFor(50ms);
  EXPECT_TRUE(ends.pages.empty());
  // A failed download leaves no file behind in the buffer folder.
  EXPECT_FALSE(fs::exists(buffer_.path() / "X(1)_v1-0.xsl"));
}

TEST_F(TransformThreadsTest, WithoutAPreparedDocumentTheEventRunsAtOnce) {
  // SetXML is never called, so there is no document to transform.
  TXMLToHTML component;
  std::string page;
  component.SetOnEndTransform(
      [&page](const void*, const std::string& html, const std::string&, int32_t) { page = html; });
  component.RunTransform("");
  // The event runs inside RunTransform itself, with no loop turned, and its message is passed to
  // the event rather than stored in ErrTx.
  EXPECT_EQ(page, "Brak danych xml do wykonania transformacji xslt.<br>\r\n");
  EXPECT_EQ(component.ErrTx(), "");
}

}  // namespace
}  // namespace qerlin::xml::test
