// The queueing, last-error, proxy and finalisation exports as the host calls them.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <stdexcept>

#include "platform/files/paths.h"
#include "platform/loop/message_box.h"
#include "support/engine_fixture.h"
#include "support/test_support.h"

namespace qerlin::test {
namespace {

std::string LastError(int32_t* code) {
  const char16_t* text = nullptr;
  *code = JPKGetLastError(&text);
  return platform::Utf16ToUtf8(text);
}

using ExportsTest = EngineTest;

TEST_F(ExportsTest, AddXmlJpkDropsOnlyALeadingUtf8ByteOrderMark) {
  const std::string jpk = kSmallJpk;
  struct Case {
    std::string given, stored;
  } cases[] = {
      {"\xEF\xBB\xBF" + jpk, jpk},
      {jpk + "\xEF\xBB\xBF", jpk + "\xEF\xBB\xBF"},
      {"\xEF\xBB\xBF\xEF\xBB\xBF" + jpk, "\xEF\xBB\xBF" + jpk},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(AddXMLJPK(c.given.c_str(), sdt_JPKAH, u"a.xml"), 0);
    auto queued = TakePending();
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(queued[0].Data, c.stored);
    EXPECT_TRUE(queued[0].InMemory);
    EXPECT_EQ(queued[0].DocType, DocumentType::sdt_JPKAH);
    EXPECT_EQ(queued[0].Filename, "a.xml");
  }
  // A mark alone leaves no document; less than a mark, a text that is no XML.
  for (const char* given : {"\xEF\xBB\xBF", "\xEF\xBB"}) {
    EXPECT_EQ(AddXMLJPK(given, sdt_JPK, u"a.xml"), -1);
    EXPECT_TRUE(PendingEmpty());
  }
}

// The A form is the same entry point: its document is UTF-8 bytes and its name UTF-16, as for
// AddXMLJPK, whatever the locale's character set.
TEST_F(ExportsTest, AddXmlJpkaIsTheSameEntryPoint) {
  // Read at run time: a compiler may take two declared functions for two addresses and fold the
  // comparison.
  void* volatile alias = reinterpret_cast<void*>(&AddXMLJPKA);
  EXPECT_EQ(static_cast<void*>(alias), reinterpret_cast<void*>(&AddXMLJPK));
  const std::string document = std::string(kSmallJpk) + "<!-- Zażółć gęślą jaźń -->";
  ASSERT_EQ(AddXMLJPKA(document.c_str(), sdt_JPK, u"plik ż.xml"), 0);
  auto queued = TakePending();
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0].Data, document);
  EXPECT_EQ(queued[0].Filename, "plik ż.xml");
}

TEST_F(ExportsTest, ErrorsOfTheAddExportsCarryCodeAndTextAndDropTheQueue) {
  TempDir dir;
  const std::string missing = (dir.path() / "brak.xml").string();
  const std::u16string missing16 = platform::Utf8ToUtf16(missing);
  const std::string folder = dir.path().string();
  const std::u16string folder16 = platform::Utf8ToUtf16(folder);
  const std::string fifo = (dir.path() / "kolejka.xml").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string utf16 = (dir.path() / "utf16.xml").string();
  WriteFile(utf16, std::string("\xFF\xFE<\0?\0x\0m\0l\0", 12));
  struct Case {
    std::function<int32_t()> call;
    int32_t code;
    std::string text;
  } cases[] = {
      {[] { return AddXMLJPK(nullptr, sdt_JPK, nullptr); }, -1, "Parametr XML jest pusty."},
      {[] { return AddXMLJPKFile(nullptr, sdt_JPK); }, -1, "Parametr XMLFileName jest pusty."},
      // The A form reads null as empty text.
      {[] { return AddXMLJPKFileA(nullptr, sdt_JPK); }, -10, "Brak pliku XML"},
      {[] { return AddXMLJPKFile(u"", sdt_JPK); }, -10, "Brak pliku XML"},
      {[] { return AddXMLJPKFileA("", sdt_JPK); }, -10, "Brak pliku XML"},
      {[&] { return AddXMLJPKFile(missing16.c_str(), sdt_JPK); }, -5,
       "Brak pliku: \"" + missing + "\"."},
      {[&] { return AddXMLJPKFileA(missing.c_str(), sdt_JPK); }, -5,
       "Brak pliku: \"" + missing + "\"."},
      // A folder is not a file.
      {[&] { return AddXMLJPKFile(folder16.c_str(), sdt_JPK); }, -5,
       "Brak pliku: \"" + folder + "\"."},
      {[&] { return AddXMLJPKFileA(folder.c_str(), sdt_JPK); }, -5,
       "Brak pliku: \"" + folder + "\"."},
      // A document is read up to its form code when it is queued.
      {[] { return AddXMLJPK("<JPK/>", sdt_JPK, nullptr); }, -1,
       "Dokument nie może zostać wysłany: w nagłówku nie ma elementu KodFormularza, a bramka nie "
       "przyjmuje dokumentu bez kodu formularza."},
      {[&] { return AddXMLJPKFileA(utf16.c_str(), sdt_JPK); }, -1,
       "Plik \"" + utf16 +
           "\" nie może zostać wysłany: jest zapisany w kodowaniu UTF-16, a bramka przyjmuje "
           "dokumenty JPK wyłącznie w kodowaniu UTF-8."},
      {[&] { return AddXMLJPKFileA(fifo.c_str(), sdt_JPK); }, -1,
       "\"" + fifo + "\" nie jest zwykłym plikiem."},
  };
  for (const auto& c : cases) {
    Queue();
    Queue();
    EXPECT_EQ(c.call(), c.code) << c.text;
    EXPECT_TRUE(PendingEmpty()) << c.text;  // earlier documents went with it
    int32_t code = 0;
    EXPECT_EQ(LastError(&code), c.text);
    EXPECT_EQ(code, c.code);
  }
}

TEST_F(ExportsTest, AFailedAddMakesTheNextStartReportAnEmptyList) {
  Queue();
  Queue();
  EXPECT_EQ(AddXMLJPKFile(u"/nonexistent/plik.xml", sdt_JPK), -5);
  TakeLastError();
  EXPECT_EQ(Start(), nullptr);
  int32_t code = 0;
  EXPECT_EQ(LastError(&code), "Lista dokumentów jest pusta. Użyj AddXMLJPK lub AddXMLJPKFile.");
  EXPECT_EQ(code, -10010);
}

TEST_F(ExportsTest, AddXmlJpkFileQueuesAnExistingFileOrALinkToOne) {
  TempDir dir;
  WriteFile(dir.path() / "jpk.xml", kSmallJpk);
  std::filesystem::create_symlink(dir.path() / "jpk.xml", dir.path() / "link.xml");
  std::filesystem::create_symlink(dir.path() / "gone.xml", dir.path() / "dangling.xml");
  auto name = [&](const char* n) { return platform::Utf8ToUtf16((dir.path() / n).string()); };
  EXPECT_EQ(AddXMLJPKFile(name("jpk.xml").c_str(), sdt_JPK), 0);
  EXPECT_EQ(AddXMLJPKFileA((dir.path() / "link.xml").c_str(), sdt_JPKAH), 0);
  auto queued = TakePending();
  ASSERT_EQ(queued.size(), 2u);
  EXPECT_FALSE(queued[0].InMemory);
  EXPECT_EQ(queued[1].DocType, DocumentType::sdt_JPKAH);
  EXPECT_EQ(AddXMLJPKFile(name("dangling.xml").c_str(), sdt_JPK), -5);
}

TEST_F(ExportsTest, JpkGetLastErrorHandsOutTheErrorOnce) {
  JPKSetLastError(-4, "SendXML: 500: błąd");
  int32_t code = 0;
  EXPECT_EQ(LastError(&code), "SendXML: 500: błąd");
  EXPECT_EQ(code, -4);
  EXPECT_EQ(LastError(&code), "");
  EXPECT_EQ(code, 0);
}

TEST_F(ExportsTest, LastErrorTextStaysValidUntilTheNextCall) {
  JPKSetLastError(-1, "pierwszy");
  const char16_t* first = nullptr;
  JPKGetLastError(&first);
  JPKSetLastError(-1, "drugi");  // set meanwhile: not lost, and the handed-out text unchanged
  EXPECT_EQ(platform::Utf16ToUtf8(first), "pierwszy");
  int32_t code = 0;
  EXPECT_EQ(LastError(&code), "drugi");
}

TEST_F(ExportsTest, ProxySettersStoreTheirValuesAndEnableForGood) {
  EXPECT_FALSE(GetProxyParams(false).Enabled);
  SetProxyParamsHTTP(u"jan", u"hasło", u"proxy.local", 3128);
  ProxyParams http = GetProxyParams(false);
  EXPECT_TRUE(http.Enabled);
  EXPECT_EQ(http.UserName, "jan");
  EXPECT_EQ(http.Password, "hasło");
  EXPECT_EQ(http.Serwer, "proxy.local");
  EXPECT_EQ(http.Port, 3128);
  EXPECT_FALSE(GetProxyParams(true).Enabled);
  SetProxyParamsHTTPSA(nullptr, nullptr, nullptr, 0);
  EXPECT_TRUE(GetProxyParams(true).Enabled);
  EXPECT_EQ(GetProxyParams(true).Serwer, "");
}

TEST_F(ExportsTest, ReportDirectoryIsReplacedOrDropped) {
  ::SetRaportDir(u"/tmp/raport");
  EXPECT_EQ(GetRaportDir(), "/tmp/raport");
  SetRaportDirA(nullptr);
  EXPECT_EQ(GetRaportDir(), std::nullopt);
  EXPECT_EQ(platform::AddBackslash(""), "");
  EXPECT_EQ(platform::AddBackslash("/a"), "/a/");
  EXPECT_EQ(platform::AddBackslash("/a/"), "/a/");
}

TEST_F(ExportsTest, PrintUpoShowsItsNoticeAndReturnsMinusOne) {
  platform::TakeRecordedMessageBoxes();
  EXPECT_EQ(PrintUPO(), -1);
  auto boxes = platform::TakeRecordedMessageBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "PrintUPO - Opcja w opracowaniu...");
  EXPECT_EQ(boxes[0].caption, "UWAGA!");
  int32_t code = 0;
  LastError(&code);
  EXPECT_EQ(code, 0);
}

TEST_F(ExportsTest, SignSendBreakOfAnUnknownAddressOnlyMarksIt) {
  int notASession = 0;
  SignSendBreak(&notASession);
  SignSendBreak(&notASession);
  EXPECT_TRUE(InBreakList(&notASession));
  SignSendBreak(nullptr);  // no live session: nothing happens
  RemoveBreak(&notASession);
  EXPECT_FALSE(InBreakList(&notASession));
}

TEST_F(ExportsTest, FinalizeDllRunsTheProceduresOnceLastRegisteredFirst) {
  std::vector<int> order;
  AddFinalizeDLL([&] { order.push_back(1); });
  AddFinalizeDLL([&] { order.push_back(2); });
  Queue();
  FinalizeDLL();
  FinalizeDLL();
  EXPECT_EQ(order, (std::vector<int>{2, 1}));
  EXPECT_TRUE(PendingEmpty());
}

// A load only installs the module's start-up; the first export call runs it. A start-up that
// fails (a C library that does not initialise) is that call's error, JPKGetLastError's too,
// and the next call starts the module again: nothing is thrown into the host's load.
TEST_F(ExportsTest, AStartUpThatFailsIsTheErrorOfTheCallThatRanIt) {
  FinalizeDLL();
  static int failuresLeft;
  failuresLeft = 2;
  InstallModule([] {
    if (failuresLeft > 0) {
      --failuresLeft;
      throw std::runtime_error("xmlsec initialisation failed");
    }
    StartModule();
  });
  EXPECT_EQ(failuresLeft, 2) << "nothing starts before the first call";

  EXPECT_EQ(AddXMLJPK(kSmallJpk, sdt_JPK, u"a.xml"), -1);
  int32_t code = 0;
  EXPECT_EQ(LastError(&code), "xmlsec initialisation failed");  // its own start fails too
  EXPECT_EQ(code, -1);
  EXPECT_EQ(failuresLeft, 0);

  EXPECT_EQ(AddXMLJPK(kSmallJpk, sdt_JPK, u"a.xml"), 0);
  EXPECT_EQ(TakePending().size(), 1u);
  FinalizeDLL();
  InstallModule(StartModule);
}

}  // namespace
}  // namespace qerlin::test
