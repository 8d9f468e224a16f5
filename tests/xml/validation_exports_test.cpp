// The validation exports' unit as a host uses it: the call waits while its loop turns, one
// validation at a time, a break from another thread, the supplied schemas copied into the
// buffer folder, and the texts handed out.
#include <gmock/gmock.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "credentials/last_error.h"
#include "engine/engine.h"
#include "engine/module_life.h"
#include "engine/xml_validation.h"
#include "jpk_documents.h"
#include "loopback_server.h"
#include "platform/loop/event_loop.h"
#include "platform/loop/stop_path.h"
#include "platform/text/text.h"
#include "support/jpk_generator.h"
#include "support/test_support.h"
#include "support/test_timeouts.h"
#include "xml/receipt.h"
#include "xml/schema_validation.h"
#include "xml_fixture.h"

namespace qerlin::xml::test {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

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

// A registry file that cannot be read, or does not parse, fails the validation with a report
// that says why (naming the file): its schema downloads would not know which proxy to take.
TEST_F(ValidationExportsTest, ARegistryFileThatTellsNoSettingsGivesAReportThatSaysWhy) {
  QERLIN_REQUIRE_SHARED_DATA(kV7mData);
  CopyV7mSchemas(xsd_.path(), kV7mSchemaName);
  const fs::path file = documents_.path() / "deklaracja.xml";
  qerlin::test::WriteFile(file, V7mDocument());
  for (const RegistryDamage& damage : RegistryDamages()) {
    SCOPED_TRACE(damage.name);
    FinalizeXMLValidate();  // the next validation reads the settings again
    damage.make(registry_.path());
    std::optional<std::string> report;
    EXPECT_FALSE(ValidateXml(true, nullptr, Path(file).c_str(), report));
    EXPECT_THAT(Text(report), HasSubstr("„" + registry_.path() + damage.says));
    EXPECT_FALSE(ValidateXml(false, "<a/>", nullptr, report));
    EXPECT_THAT(Text(report), HasSubstr("„" + registry_.path() + damage.says));
    fs::remove_all(registry_.path());
  }
  // Mended, the same validation passes.
  FinalizeXMLValidate();
  std::optional<std::string> report;
  EXPECT_TRUE(ValidateXml(true, nullptr, Path(file).c_str(), report)) << Text(report);
}

// The report of a document without the header's facts.
const char* const kNoHeader =
    "<p>\r\n<strong>Nie odnalazłem w nagłówku dokumentu kodu formularza, jego kodu systemowego "
    "i wersji schemy.<br></strong>\r\n</p>\r\n";

TEST_F(ValidationExportsTest, NoTextNoNameOrNoFile) {
  std::optional<std::string> report;
  EXPECT_FALSE(ValidateXml(false, nullptr, nullptr, report));
  EXPECT_EQ(Text(report), kNoHeader);

  report.reset();
  EXPECT_FALSE(ValidateXml(true, nullptr, nullptr, report));
  EXPECT_EQ(Text(report), "(null)");

  const fs::path missing = documents_.path() / "brak.xml";
  EXPECT_FALSE(ValidateXml(true, nullptr, Path(missing).c_str(), report));
  EXPECT_EQ(Text(report), "Brak pliku: " + missing.string() + "!");

  // The name is text in the HTML report, not markup.
  const fs::path marked = documents_.path() / "<img src=x onerror=alert(1)>&.xml";
  EXPECT_FALSE(ValidateXml(true, nullptr, Path(marked).c_str(), report));
  EXPECT_EQ(Text(report), "Brak pliku: " + documents_.path().string() +
                              "/&lt;img src=x onerror=alert(1)&gt;&amp;.xml!");
}

// Links in the Xsd folder are neither followed nor copied, and a link in the buffer folder is
// never written through.
TEST_F(ValidationExportsTest, SuppliedSchemasAreCopiedOnlyAsRegularFiles) {
  qerlin::test::WriteFile(documents_.path() / "secret.txt", "root:SECRET:19000:0:99999:7:::");
  qerlin::test::WriteFile(documents_.path() / "victim.xsd", "<ofiary/>");
  qerlin::test::WriteFile(xsd_.path() / "Z.xsd", "<nowy/>");
  qerlin::test::WriteFile(xsd_.path() / "V.xsd", "<nowy/>");
  fs::create_symlink(documents_.path() / "secret.txt", xsd_.path() / "JPK_V7M(3)_v1-0E.xsd");
  fs::create_symlink(documents_.path() / "victim.xsd", buffer_.path() / "V.xsd");
  facts_->connected = false;  // the schema is looked for nowhere else
  std::optional<std::string> report;
  ValidateXml(false, V7mDocument().c_str(), nullptr, report);
  EXPECT_THAT(Text(report), Not(HasSubstr("SECRET")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(buffer_.path() / "JPK_V7M(3)_v1-0E.xsd")));
  EXPECT_EQ(qerlin::test::ReadFile(buffer_.path() / "Z.xsd"), "<nowy/>");
  EXPECT_EQ(qerlin::test::ReadFile(documents_.path() / "victim.xsd"), "<ofiary/>");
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
    if (!qerlin::test::EventuallyTrue([] { return XmlValidationRunning(); },
                                      std::chrono::seconds(30))) {
      ADD_FAILURE() << "the validation never started";
      return;
    }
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

// A document that does not parse gets the same report on every size path: the file (or the
// input) that failed, then the parser's message at the line xmllint names. Above the stream limit
// (lowered here, so that a few megabytes stream) the validator of the stream alone would report
// an internal failure.
TEST_F(ValidationExportsTest, ADocumentThatDoesNotParseIsReportedAtItsLineOnEverySizePath) {
  QERLIN_REQUIRE_SHARED_DATA(kV7mData);
  CopyV7mSchemas(xsd_.path(), kV7mSchemaName);
  // Varied rows well past line 65,535, one end tag mistyped 20 kB before the end.
  std::string text = qerlin::test::VariedJpkDocument(6 * 1024 * 1024);
  const size_t fault = text.rfind("</K_19>", text.size() - 20000);
  ASSERT_NE(fault, std::string::npos);
  text.replace(fault, 7, "</K_1X>");
  const auto line =
      std::count(text.begin(), text.begin() + static_cast<ptrdiff_t>(fault), '\n') + 1;
  ASSERT_GT(line, 65535);
  const fs::path file = documents_.path() / "JPK_V7M_2026_02.xml";
  qerlin::test::WriteFile(file, text);
  const std::string where = "<font color=\"red\">linia: " + std::to_string(line) + ", kolumna: ";
  const std::string why = "</font> Opening and ending tag mismatch: K_19 line " +
                          std::to_string(line) + " and K_1X<br>";

  for (const bool streamed : {false, true}) {
    SCOPED_TRACE(streamed ? "streamed" : "below the stream limit");
    SetStreamLimitForTesting(streamed ? text.size() - 1 : 0);
    std::optional<std::string> report;
    EXPECT_FALSE(ValidateXml(true, nullptr, Path(file).c_str(), report));
    EXPECT_THAT(Text(report), StartsWith("<p>\r\n<font color=\"red\">Błąd przetwarzania pliku: " +
                                         file.string() + " !</font><br>\r\n" + where));
    EXPECT_THAT(Text(report), HasSubstr(why));
    EXPECT_FALSE(ValidateXml(false, text.c_str(), nullptr, report));
    EXPECT_THAT(Text(report), StartsWith("<p>\r\n<font color=\"red\">Błąd przetwarzania danych "
                                         "wejściowych!</font><br>\r\n" +
                                         where));
    EXPECT_THAT(Text(report), HasSubstr(why));
    EXPECT_THAT(Text(report), Not(HasSubstr("wewnętrznej")));
    EXPECT_EQ(TakeLastError().ErrCode, 0);
  }
}

TEST_F(ValidationExportsTest, ABreakWithNothingRunningChangesNothing) {
  BreakXmlValidation();
  std::optional<std::string> report;
  EXPECT_FALSE(ValidateXml(false, nullptr, nullptr, report));
  EXPECT_EQ(Text(report), kNoHeader);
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

// A receipt as the gateway delivers it, for the pages made beside the validations.
const char* const kReceipt =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><ds:Signature "
    "xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\"><ds:SignedInfo/><ds:Object><Potwierdzenie "
    "xmlns=\"http://upo.schematy.mf.gov.pl/KD/2008/01/\" wersjaSchemy=\"7.0\">"
    "<NazwaPodmiotuPrzyjmujacego>Ministerstwo Finansów</NazwaPodmiotuPrzyjmujacego>"
    "<NumerReferencyjny>f3a1c2b4d5e6f708a9b0c1d2e3f4a5b6</NumerReferencyjny>"
    "<KodFormularza kodSystemowy=\"JPK_V7M (3)\" wersjaSchemy=\"1-0E\">JPK_VAT</KodFormularza>"
    "<KodUrzedu>1471</KodUrzedu></Potwierdzenie></ds:Object></ds:Signature>";

// Receipt pages and validations side by side, on threads that start and end often: every
// operation works in its own folders and keeps its own report, whatever the others set, read or
// empty meanwhile. Every other validation runs through the layer's routine in folders of its
// own, which hold the schemas (imports included) but no receipt stylesheet.
TEST_F(ValidationExportsTest, PagesAndValidationsSideBySideKeepTheirOwnFoldersAndReports) {
  QERLIN_REQUIRE_SHARED_DATA(kV7mData);
  CopyV7mSchemas(xsd_.path(), kV7mSchemaName);
  fs::copy_file(qerlin::test::SourceDir() / "resources/Xsd/JpkUPO.xsl",
                xsd_.path() / "JpkUPO_v7-0.xsl");
  const qerlin::test::TempDir ownBuffer;
  const qerlin::test::TempDir ownSchemas;
  CopyV7mSchemas(ownBuffer.path(), kV7mSchemaName);
  CopyV7mSchemas(ownSchemas.path(), kV7mSchemaName);
  std::string invalid = V7mDocument();
  invalid.replace(invalid.find("<Miesiac>2"), 10, "<Miesiac>0");
  const std::string documents[] = {V7mDocument(), invalid};

  // Each operation alone first: what every one of them must give side by side.
  const auto exportValidation = [](const std::string& document, std::string& report) {
    std::optional<std::string> answer;
    bool valid = false;
    // One validation of the exports at a time: a refused call (no report) asks again.
    while (!answer) {
      valid = ValidateXml(false, document.c_str(), nullptr, answer);
      if (!answer) std::this_thread::yield();
    }
    report = *answer;
    return valid;
  };
  const auto ownValidation = [&](const std::string& document, std::string& report) {
    return ValidateXmlWithSchema("", document, ownBuffer.path().string(),
                                 ownSchemas.path().string(), report);
  };
  const auto page = [] {
    std::u16string html;
    EXPECT_TRUE(PrepareHTMLUPO(kReceipt, u"", html));
    return platform::Utf16ToUtf8(html);
  };
  std::string expected[2][2];
  for (int way = 0; way < 2; ++way) {
    for (int kind = 0; kind < 2; ++kind) {
      std::string& report = expected[way][kind];
      const bool valid = way == 0 ? exportValidation(documents[kind], report)
                                  : ownValidation(documents[kind], report);
      ASSERT_EQ(valid, kind == 0) << report;
    }
  }
  EXPECT_THAT(expected[0][1], HasSubstr("Walidacja wykazała błędy."));
  const std::string expectedPage = page();
  ASSERT_THAT(expectedPage, HasSubstr("f3a1c2b4d5e6f708a9b0c1d2e3f4a5b6"));

  constexpr int kRounds = 8;
  constexpr int kThreads = 8;
  std::atomic<int> checked{0};
  for (int round = 0; round < kRounds; ++round) {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        const int way = t % 2;
        const int kind = (t / 2) % 2;
        std::string report;
        const bool valid = way == 0 ? exportValidation(documents[kind], report)
                                    : ownValidation(documents[kind], report);
        EXPECT_EQ(valid, kind == 0);
        EXPECT_EQ(report, expected[way][kind]);
        EXPECT_EQ(page(), expectedPage);
        EXPECT_EQ(XmlErrorCount(), 0);
        ++checked;
      });
    }
    for (std::thread& thread : threads) thread.join();
  }
  EXPECT_EQ(checked, kRounds * kThreads);
  FreeReceiptComponent();
}

// FinalizeDLL stops a running validation on every path, called from another thread or from the
// validating thread's own loop (a timer), and returns only once the validation's thread has
// ended; the waiting call then reports the stop at once.
class ValidationFinalizeTest : public ValidationExportsTest {
 protected:
  void TearDown() override {
    // The next load, as the first call after FinalizeDLL makes it.
    if (EnterModule())
      LeaveModule();  // the next load, as the first call after FinalizeDLL starts it
    StartXmlValidateUnit();
    ValidationExportsTest::TearDown();
  }
};

TEST_F(ValidationFinalizeTest, FinalizeDLLStopsAndJoinsARunningValidation) {
  QERLIN_REQUIRE_SHARED_DATA(kV7mData);
  CopyV7mSchemas(xsd_.path(), kV7mSchemaName);
  using Clock = std::chrono::steady_clock;
  struct Case {
    const char* name;
    uint64_t size;
    bool fromTimer;
  };
  const Case cases[] = {
      {"reformatted, another thread", kReformatLimit - 1024 * 1024, false},
      {"parsed, another thread", kReformatLimit + 1024 * 1024, false},
      {"streamed, another thread", kStreamLimit, false},
      {"reformatted, a timer of the validating thread", kReformatLimit - 1024 * 1024, true},
  };
  for (const Case& c : cases) {
    const fs::path file = documents_.path() / "duzy.xml";
    WriteV7mFileOfSize(file, c.size);
    const std::u16string path = Path(file);
    std::atomic<bool> finalized{false};
    Clock::time_point finalizedAt;
    size_t workLeft = 99;
    const auto finalize = [&] {
      FinalizeModule();
      workLeft = platform::RegisteredWorkCount();
      finalizedAt = Clock::now();
      finalized = true;
    };
    std::thread other;
    if (c.fromTimer) {
      platform::CurrentLoop()->post(finalize);
    } else {
      other = std::thread([&] {
        if (qerlin::test::EventuallyTrue([] { return XmlValidationRunning(); },
                                         std::chrono::seconds(30)))
          finalize();
      });
    }
    std::optional<std::string> report;
    const bool valid = ValidateXml(true, nullptr, path.c_str(), report);
    const Clock::time_point returnedAt = Clock::now();
    if (other.joinable()) other.join();
    ASSERT_TRUE(finalized) << c.name;
    EXPECT_FALSE(valid) << c.name;
    EXPECT_EQ(Text(report), "Sprawdzanie danych XML zostało przerwane.") << c.name;
    // Nothing of the validation ran on once FinalizeDLL had returned.
    EXPECT_EQ(workLeft, 0u) << c.name;
    EXPECT_LT(returnedAt - finalizedAt, qerlin::test::Scaled(std::chrono::seconds(1))) << c.name;
    if (EnterModule())
      LeaveModule();  // the next load, as the first call after FinalizeDLL starts it
    StartXmlValidateUnit();
  }
}

// A namespace page that is slow to come, until the test releases it.
class SlowSite {
 public:
  virtual ~SlowSite() = default;
  virtual std::string origin() const = 0;
  virtual bool waitUntilAsked() = 0;
  virtual void release() = 0;
};

// Asked and released, as both sites tell it.
class AskedAndReleased {
 public:
  void asked() {
    std::lock_guard guard(mutex_);
    asked_ = true;
    changed_.notify_all();
  }
  bool waitUntilAsked() {
    std::unique_lock guard(mutex_);
    return changed_.wait_for(guard, qerlin::test::Scaled(std::chrono::seconds(20)),
                             [this] { return asked_; });
  }
  void release() {
    std::lock_guard guard(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  // Waits up to `pause` for the release; true once released.
  bool releasedWithin(std::chrono::milliseconds pause) {
    std::unique_lock guard(mutex_);
    return changed_.wait_for(guard, pause, [this] { return released_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool asked_ = false;
  bool released_ = false;
};

// A namespace page that never answers: the request waits until the test ends it.
class SilentSite : public SlowSite {
 public:
  SilentSite()
      : server_([this](const qerlin::test::SeenRequest&) {
          state_.asked();
          state_.releasedWithin(std::chrono::hours(1));
          return qerlin::test::Answer{404, "", {}};
        }) {}
  ~SilentSite() override { release(); }
  std::string origin() const override { return server_.origin(); }
  bool waitUntilAsked() override { return state_.waitUntilAsked(); }
  void release() override { state_.release(); }

 private:
  AskedAndReleased state_;
  qerlin::test::LoopbackServer server_;
};

// A namespace page that comes at 2 bytes a second, and never ends until released: above any
// low-speed floor of one byte a second.
class TricklingSite : public SlowSite {
 public:
  TricklingSite() {
    fd_ = qerlin::test::ListenOnLoopback(port_);
    thread_ = std::thread([this] { Serve(); });
  }
  ~TricklingSite() override {
    release();
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    thread_.join();
  }
  std::string origin() const override { return "http://127.0.0.1:" + std::to_string(port_); }
  bool waitUntilAsked() override { return state_.waitUntilAsked(); }
  void release() override { state_.release(); }

 private:
  void Serve() {
    const int client = accept(fd_, nullptr, nullptr);
    if (client < 0) return;
    char buffer[4096];
    (void)!read(client, buffer, sizeof buffer);
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\n";
    (void)!send(client, head.data(), head.size(), MSG_NOSIGNAL);
    state_.asked();
    while (!state_.releasedWithin(std::chrono::milliseconds(500))) {
      if (send(client, "<a", 1, MSG_NOSIGNAL) < 0) break;  // 1 byte each half second
    }
    close(client);
  }
  AskedAndReleased state_;
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

std::string DocumentNamedAt(const std::string& address) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<JPK xmlns=\"" + address +
         "/wzor/\"><Naglowek><KodFormularza kodSystemowy=\"CISZA (1)\" wersjaSchemy=\"1-0\">"
         "CISZA</KodFormularza></Naglowek></JPK>";
}

// A break, and FinalizeDLL, end the download of the namespace page at once, however long the
// server stays silent or however slowly it sends.
TEST_F(ValidationFinalizeTest, ABreakAndFinalizeDLLEndADownload) {
  using Clock = std::chrono::steady_clock;
  for (const bool trickling : {false, true}) {
    for (const bool byBreak : {true, false}) {
      SCOPED_TRACE(std::string(trickling ? "trickling" : "silent") +
                   (byBreak ? ", break" : ", FinalizeDLL"));
      std::unique_ptr<SlowSite> site;
      if (trickling) {
        site = std::make_unique<TricklingSite>();
      } else {
        site = std::make_unique<SilentSite>();
      }
      const std::string document = DocumentNamedAt(site->origin());
      Clock::time_point stoppedAt;
      std::thread other([&] {
        if (!site->waitUntilAsked()) return;
        stoppedAt = Clock::now();
        if (byBreak) {
          BreakXmlValidation();
        } else {
          FinalizeModule();
        }
      });
      std::optional<std::string> report;
      EXPECT_FALSE(ValidateXml(false, document.c_str(), nullptr, report));
      const Clock::time_point returnedAt = Clock::now();
      other.join();
      EXPECT_EQ(Text(report), "Sprawdzanie danych XML zostało przerwane.");
      EXPECT_LT(returnedAt - stoppedAt, qerlin::test::Scaled(std::chrono::seconds(1)));
      site->release();
      if (EnterModule())
        LeaveModule();  // the next load, as the first call after FinalizeDLL starts it
      StartXmlValidateUnit();
    }
  }
}

}  // namespace
}  // namespace qerlin::xml::test
