// The window-aware exports without a display: the certificate window reads as cancelled and a
// progress row is kept but shown nowhere.
#include <gtest/gtest.h>

#include "engine/window_aware.h"
#include "support/engine_fixture.h"
#include "support/test_pki.h"
#include "support/test_support.h"
#include "ui/windows.h"

namespace qerlin::test {
namespace {

// A window-aware worker whose pipeline is the test's.
class ScriptedThreadUI : public TMainThreadUI {
 public:
  ScriptedThreadUI(TMainObj& session, std::function<void(TMainThread&)> script)
      : TMainThreadUI(session), script_(std::move(script)) {}
  void DoSignAndSend() override {
    if (script_) script_(*this);
  }

 private:
  std::function<void(TMainThread&)> script_;
};

// A certificate window in which the user confirms the authorizing data it was made with.
class ConfirmingWindows final : public ui::WindowFactory {
 public:
  explicit ConfirmingWindows(TAuthData data) : data_(std::move(data)) {}
  std::unique_ptr<ui::CertificateChoiceWindow> MakeCertificateChoiceWindow() override {
    class Window final : public ui::CertificateChoiceWindow {
     public:
      explicit Window(TAuthData data) : data_(std::move(data)) {}
      ui::CertificateChoice ShowModal(ui::WindowHandle) override {
        return {.confirmed = true, .certIndex = -1, .certificate = nullptr, .authData = data_};
      }

     private:
      TAuthData data_;
    };
    return std::make_unique<Window>(data_);
  }
  std::unique_ptr<ui::ProgressWindow> MakeProgressWindow() override {
    return ui::HeadlessWindowFactory().MakeProgressWindow();
  }

 private:
  TAuthData data_;
};

class WindowExportsTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    StartWindowAwareUnit();
    UseScript(nullptr);
  }
  void TearDown() override {
    EngineTest::TearDown();
    ReleaseWindows();
  }
  void UseScript(std::function<void(TMainThread&)> script) {
    SetMainThreadClass([script](TMainObj& session) {
      return std::make_unique<ScriptedThreadUI>(session, script);
    });
  }
  static std::string LastError(int32_t* code) {
    const char16_t* text = nullptr;
    *code = JPKGetLastError(&text);
    return platform::Utf16ToUtf8(text);
  }
};

TEST_F(WindowExportsTest, WithoutKeyDataTheWindowIsAskedAndACancelStartsNothing) {
  Queue();
  EXPECT_EQ(SignSendJPK(0, RecordProgress, RecordFinish, 0), nullptr);
  int32_t code = 0;
  EXPECT_EQ(LastError(&code), "Operacja przerwana przez użytkownika.");
  EXPECT_EQ(code, -1);
  EXPECT_FALSE(PendingEmpty());  // the documents stay queued
  EXPECT_FALSE(SignSendJPKAndWait(0, nullptr, nullptr));
}

TEST_F(WindowExportsTest, AuthorizingDataAloneStillAsksTheWindow) {
  SetCertFile(
      u"AUTHDATA:NIP=1234567890,IMIEPIERWSZE=Jan,NAZWISKO=Kowalski,DATAURODZENIA=1980-05-17,KWOTA="
      u"100.00",
      nullptr);
  Queue();
  EXPECT_EQ(SignSendJPK(0, RecordProgress, RecordFinish, 0), nullptr);
  int32_t code = 0;
  EXPECT_EQ(LastError(&code), "Operacja przerwana przez użytkownika.");
}

// Authorizing data from the window are refused as those of SetCertFile are.
TEST_F(WindowExportsTest, AuthorizingDataWithAControlCharacterFromTheWindowStartNothing) {
  TAuthData data;
  data.SetAsComma("NIP=1234567890,IMIEPIERWSZE=Jan,NAZWISKO=Kowal\x1Bski,DATAURODZENIA=1980-05-17");
  ui::SetWindowFactory(std::make_shared<ConfirmingWindows>(data));
  const std::string refused = "Dane autoryzujące odrzucone: pole NAZWISKO zawiera znak sterujący.";
  Queue();
  EXPECT_EQ(SignSendJPK(0, RecordProgress, RecordFinish, 0), nullptr);
  int32_t code = 0;
  EXPECT_EQ(LastError(&code), refused);
  EXPECT_EQ(code, -1);
  EXPECT_TRUE(LiveSessions().empty());

  EXPECT_EQ(ShowCertList(0), -1);
  EXPECT_EQ(LastError(&code), refused);
  const char16_t* text = nullptr;
  EXPECT_FALSE(GetCertyficate(-1, &text)) << "nothing was taken";
  ui::SetWindowFactory(nullptr);
}

TEST_F(WindowExportsTest, ACertificateAtHandStartsAtOnceWithoutARowForAHostCallback) {
  TempDir dir;
  TestCertificate ca = MakeCa();
  CertificateOptions options;
  options.commonName = "Jan Kowalski";
  TestCertificate signer = IssueCertificate(options, &ca);
  auto p12 = signer.pkcs12("haslo");
  SetCert(p12.data(), static_cast<int32_t>(p12.size()), u"haslo");
  UseScript([](TMainThread& t) { t.ReportStep("Finalizacja"); });
  Queue();
  void* session = SignSendJPK(0, RecordProgress, RecordFinish, 0);
  ASSERT_NE(session, nullptr);
  EXPECT_EQ(MultiProgressbarFormForTesting(), nullptr);
  EXPECT_FALSE(SetProgressCaption(session, u"Firma"));  // no row for a host callback
  WaitForEnd(session, nullptr);
  EXPECT_EQ(CallbackLog::Instance().Finishes().size(), 1u);
}

TEST_F(WindowExportsTest, ARowCarriesTheCaptionIntoStepTextsAndClosesWithTheSession) {
  std::vector<std::string> texts;
  std::mutex textsMutex;
  UseScript([&](TMainThread& t) {
    t.FSignAndSendParams.DataInRecCount = 2;
    t.CurrentDocument = 1;
    // Wait until the host has set the caption.
    for (int i = 0; i < 2000 && t.session().GetProgressCaptionOrg().empty(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    t.ReportStep("Finalizacja");
    std::lock_guard guard(textsMutex);
    texts.push_back(t.FProgressRec.ErrMsg);
  });
  Queue();
  TMainObj* session = StartSubmission(0, nullptr, nullptr, false);
  ASSERT_NE(session, nullptr);
  ASSERT_NE(MultiProgressbarFormForTesting(), nullptr);
  EXPECT_TRUE(MultiProgressbarFormForTesting()->SessionExists(session));
  EXPECT_TRUE(SetProgressCaption(session, u"Firma"));
  WaitForEnd(session, nullptr);
  EXPECT_EQ(MultiProgressbarFormForTesting(), nullptr);  // the last row took the window with it
  EXPECT_FALSE(SetProgressCaption(session, u"Firma"));
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0], "[Finalizacja(1)] Firma");
}

TEST_F(WindowExportsTest, OneSignSendJpkOfAMissingFileFailsWithMinusFive) {
  EXPECT_FALSE(OneSignSendJPK(1, u"/nonexistent/jpk.xml", sdt_JPK, u"Firma"));
  int32_t code = 0;
  LastError(&code);
  EXPECT_EQ(code, -5);
  EXPECT_EQ(MultiProgressbarFormForTesting(), nullptr);
}

TEST_F(WindowExportsTest, OneSignSendJpkReturnsTrueOnceTheSessionEndedEvenWhenItFailed) {
  TempDir dir;
  WriteFile(dir.path() / "jpk.xml", "<JPK/>");
  UseScript([](TMainThread& t) { t.SetSessionError(-1, "Brak certyfikatu."); });
  const std::u16string name = platform::Utf8ToUtf16((dir.path() / "jpk.xml").string());
  EXPECT_TRUE(OneSignSendJPK(1, name.c_str(), sdt_JPK, u"Firma"));
  int32_t code = 0;
  EXPECT_EQ(LastError(&code), "Brak certyfikatu.");
  EXPECT_EQ(code, -1);
}

TEST_F(WindowExportsTest, ShowCertListWithoutADisplayChoosesNothing) {
  EXPECT_EQ(ShowCertList(0), -1);
  int32_t code = 0;
  LastError(&code);
  EXPECT_EQ(code, 0);
}

TEST_F(WindowExportsTest, SetParentwindowHandleReownsTheShownWindowWithoutMovingIt) {
  Latch release;
  UseScript([&](TMainThread&) { release.Wait(); });
  Queue();
  TMainObj* session = StartSubmission(0, nullptr, nullptr, false);
  ASSERT_NE(MultiProgressbarFormForTesting(), nullptr);
  SetParentwindowHandle(0x4200007);
  EXPECT_EQ(MultiProgressbarFormForTesting()->Owner(), 0x4200007u);
  release.Open();
  WaitForEnd(session, nullptr);
  SetParentwindowHandle(0);
}

}  // namespace
}  // namespace qerlin::test
