// The XML layer used from several threads at once: users starting and stopping it, sinks
// writing lines, lists being taken, documents analysed, and schema imports downloaded into one
// cache folder.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "loopback_server.h"
#include "support/test_support.h"
#include "xml/document_facts.h"
#include "xml/error_sinks.h"
#include "xml/outside_documents.h"
#include "xml/schema_cache.h"
#include "xml/schema_parse.h"
#include "xml_fixture.h"

namespace qerlin::xml::test {
namespace {

namespace fs = std::filesystem;

const std::string kTypes =
    "<xs:schema xmlns:xs='http://www.w3.org/2001/XMLSchema' targetNamespace='urn:t'>"
    "<xs:simpleType name='Kwota'><xs:restriction base='xs:decimal'/></xs:simpleType>"
    "</xs:schema>";

using XmlLayerThreads = XmlLayerTest;

TEST_F(XmlLayerThreads, UsersSinksAndListsRunSideBySide) {
  const std::string jpk =
      "<JPK xmlns=\"urn:j\"><KodFormularza kodSystemowy=\"S\" wersjaSchemy=\"1\">F"
      "</KodFormularza></JPK>";
  std::atomic<bool> stop{false};
  std::atomic<int> analysed{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 40; ++i) {
        StartXmlLib(false);
        EXPECT_TRUE(ReformatXml("<a><b></a>").empty());
        xmlError error{};
        error.file = const_cast<char*>(t % 2 ? "a.xml" : "b.xml");
        error.line = i;
        error.message = const_cast<char*>("komunikat\n");
        XmlStructuredErrorSink(nullptr, &error);
        if (const platform::XmlDocPtr doc = ReadOutsideMemory(jpk, kQuietOptions)) {
          std::vector<std::string> namespaces;
          DocumentFacts facts;
          if (AnalyzeXmlDocument(doc.get(), &namespaces, facts) && facts.systemCode == "S")
            ++analysed;
        }
        if (i % 7 == 0) TakeXmlErrors();
        EXPECT_GE(XmlErrorCount(), 0);
        StopXmlLib(false);
      }
    });
  }
  threads.emplace_back([&] {
    while (!stop) {
      StartXmlLib(true);
      SetBufferDir(buffer_.path().string());
      ClearXmlErrors();
      (void)XmlHTTP();
      (void)BufferDir();
      StopXmlLib(true);
    }
  });
  for (size_t i = 0; i + 1 < threads.size(); ++i) threads[i].join();
  stop = true;
  threads.back().join();
  EXPECT_EQ(analysed, 6 * 40);
  EXPECT_FALSE(XmlLayerUp());
  EXPECT_EQ(XmlLibUseCount(), 0);
}

TEST_F(XmlLayerThreads, OneCacheFolderServesImportsDownloadedAtTheSameTime) {
  qerlin::test::LoopbackServer server([](const qerlin::test::SeenRequest&) {
    return qerlin::test::Answer{200, kTypes, {}};
  });
  StartXmlLib(true);
  SetBufferDir(buffer_.path().string());
  const std::string main =
      "<xs:schema xmlns:xs='http://www.w3.org/2001/XMLSchema' xmlns:t='urn:t' "
      "targetNamespace='urn:m'><xs:import namespace='urn:t' schemaLocation='" +
      server.origin() + "/imp/Types.xsd'/><xs:element name='A' type='t:Kwota'/></xs:schema>";
  for (int t = 0; t < 4; ++t)
    qerlin::test::WriteFile(buffer_.path() / ("main" + std::to_string(t) + ".xsd"), main);
  std::atomic<int> compiled{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      StartXmlLib(false);
      const std::string path = (buffer_.path() / ("main" + std::to_string(t) + ".xsd")).string();
      for (int i = 0; i < 5; ++i) compiled += ParseCachedSchema(path) != nullptr;
      // Downloads of one file side by side: each lands whole or not at all.
      DownloadFile(server.origin() + "/imp/Types.xsd", bufferDir() + "Again.xsd");
      StopXmlLib(false);
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(compiled, 4 * 5);
  EXPECT_EQ(qerlin::test::ReadFile(buffer_.path() / "Types.xsd"), kTypes);
  EXPECT_EQ(qerlin::test::ReadFile(buffer_.path() / "Again.xsd"), kTypes);
  size_t files = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(buffer_.path())) ++files;
  EXPECT_EQ(files, 4u + 2u) << "no partial download is left behind";
}

// Each thread's operation has a report of its own: lines of one never reach another's.
TEST_F(XmlLayerTest, EachThreadsOperationKeepsItsOwnReport) {
  StartXmlLib(false);
  AddXmlError("strona<br>");
  std::vector<std::string> seenThere;
  std::thread other([&] {
    AddXmlError("walidacja<br>");
    seenThere = ErrorLines();
    ClearXmlErrors();
  });
  other.join();
  EXPECT_EQ(seenThere, std::vector<std::string>{"walidacja<br>"});
  EXPECT_EQ(ErrorLines(), std::vector<std::string>{"strona<br>"});
  EXPECT_EQ(TakeXmlErrors(), "strona<br>\r\n");
  EXPECT_EQ(XmlErrorCount(), 0);
  StopXmlLib(false);
}

// A report goes with its thread: a thread that ends with lines in its list hands none of them
// to a thread started after it (which may get the same thread id).
TEST_F(XmlLayerTest, AThreadsReportEndsWithTheThread) {
  StartXmlLib(false);
  for (int i = 0; i < 20; ++i) {
    std::thread([] { AddXmlError("zostawiona<br>"); }).join();
    int seen = -1;
    std::thread([&] { seen = XmlErrorCount(); }).join();
    EXPECT_EQ(seen, 0) << "round " << i;
  }
  StopXmlLib(false);
}

}  // namespace
}  // namespace qerlin::xml::test
