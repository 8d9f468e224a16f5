// The window-aware exports without a display: the certificate window reads as cancelled and a
// progress row is kept but shown nowhere.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "certificates/cert_list.h"
#include "credentials/credentials.h"
#include "engine/window_aware.h"
#include "support/engine_fixture.h"
#include "support/test_pki.h"
#include "support/test_support.h"
#include "support/test_timeouts.h"
#include "ui/windows.h"

namespace qerlin::test {
namespace {

// A window-aware worker whose pipeline is the test's.
class ScriptedThreadUI : public TMainThreadUI {
 public:
  // Keeps the session for the base class and a script that stands in for the signing pipeline; an
  // empty script makes the worker do nothing.
  ScriptedThreadUI(TMainObj& session, std::function<void(TMainThread&)> script)
      : TMainThreadUI(session), script_(std::move(script)) {}
  // Replaces the whole sign-and-send step, so a session runs only what the test scripts and then
  // ends.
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
  // Every window made here returns a confirmed choice with no certificate (index -1) and the
  // stored authorizing data, as if the user had typed them.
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
  // Progress rows come from the headless factory, so they are kept but never shown.
  std::unique_ptr<ui::ProgressWindow> MakeProgressWindow() override {
    return ui::HeadlessWindowFactory().MakeProgressWindow();
  }

 private:
  TAuthData data_;
};

// Fixture for the window-aware unit: SetUp starts it with a do-nothing worker, and TearDown
// releases the windows after the engine fixture's own teardown.
class WindowExportsTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    StartWindowAwareUnit();
    // Each test starts from a worker with no script and installs its own through UseScript.
    UseScript(nullptr);
  }
  void TearDown() override {
    EngineTest::TearDown();
    ReleaseWindows();
  }
  // Every session made after this call gets a fresh ScriptedThreadUI holding its own copy of the
  // script.
  void UseScript(std::function<void(TMainThread&)> script) {
    SetMainThreadClass([script](TMainObj& session) {
      return std::make_unique<ScriptedThreadUI>(session, script);
    });
  }
  // Writes the last error's code through `code`, which must not be null, and returns its text as
  // UTF-8.
  static std::string LastError(int32_t* code) {
    const char16_t* text = nullptr;
    *code = JPKGetLastError(&text);
    return platform::Utf16ToUtf8(text);
  }
};

// With neither a certificate nor authorizing data set, SignSendJPK needs the window; headless,
// that reads as a cancel, giving null and -1 while the documents stay queued, and
// SignSendJPKAndWait fails the same way.
TEST_F(WindowExportsTest, WithoutKeyDataTheWindowIsAskedAndACancelStartsNothing) {
  Queue();
  EXPECT_EQ(SignSendJPK(0, RecordProgress, RecordFinish, 0), nullptr);
  int32_t code = 0;
  EXPECT_EQ(LastError(&code), "Operacja przerwana przez użytkownika.");
  EXPECT_EQ(code, -1);
  EXPECT_FALSE(PendingEmpty());  // the documents stay queued
  EXPECT_FALSE(SignSendJPKAndWait(0, nullptr, nullptr));
}

// Where no window can be shown, nobody cancelled: the last error says why the certificate the
// host gave cannot be used. A window that is shown and closed is still the user's cancel.
TEST_F(WindowExportsTest, WithoutADisplayTheLastErrorSaysWhyTheGivenCertificateCannotBeUsed) {
  TempDir dir;
  const std::filesystem::path p12 = dir.path() / "podpis.p12";
  WriteBytes(p12, IssueCertificate(CertificateOptions{}, nullptr).pkcs12("haslo"));
  const std::filesystem::path text = dir.path() / "notatka.p12";
  WriteFile(text, "to nie certyfikat");
  const std::string prefix = "Nie można użyć podanego certyfikatu: ";
  // Each case pairs a certificate path and password with the reason the last error must give: a
  // wrong password, a missing path, a directory, and a file that holds no certificate.
  struct Case {
    std::filesystem::path file;
    const char16_t* password;
    std::string text;
  } cases[] = {
      {p12, u"zle", prefix + "nieprawidłowe hasło certyfikatu."},
      {dir.path() / "brak.p12", u"haslo",
       prefix + "nie można odczytać pliku certyfikatu: nie ma takiego pliku ani folderu."},
      {dir.path(), u"haslo",
       prefix + "nie można odczytać pliku certyfikatu: to nie jest zwykły plik."},
      {text, u"haslo", prefix + "plik nie zawiera certyfikatu w żadnym znanym formacie."},
  };
  Queue();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The error text must be empty before each call, so each case's reason comes from its own
    // SignSendJPK.
    SetCertFile(platform::Utf8ToUtf16(c.file.string()).c_str(), c.password);
    int32_t code = 0;
    EXPECT_EQ(LastError(&code), "");
    EXPECT_EQ(SignSendJPK(0, RecordProgress, RecordFinish, 0), nullptr);
    EXPECT_EQ(LastError(&code), c.text);
    EXPECT_EQ(code, -1);
  }
  // None of the failed attempts consumed the queued documents.
  EXPECT_FALSE(PendingEmpty());

  // A window that is shown and then closed returns a default choice, which the engine takes as the
  // user's cancel.
  class ShownAndClosed final : public ui::WindowFactory {
   public:
    std::unique_ptr<ui::CertificateChoiceWindow> MakeCertificateChoiceWindow() override {
      class Window final : public ui::CertificateChoiceWindow {
       public:
        ui::CertificateChoice ShowModal(ui::WindowHandle) override { return {}; }
      };
      return std::make_unique<Window>();
    }
    std::unique_ptr<ui::ProgressWindow> MakeProgressWindow() override {
      return ui::HeadlessWindowFactory().MakeProgressWindow();
    }
  };
  ReleaseWindows();  // the headless window goes; the next one is made by the new backend
  ui::SetWindowFactory(std::make_shared<ShownAndClosed>());
  // The same wrong password that gave a certificate reason headless now gives the cancel text,
  // because a window was shown.
  SetCertFile(platform::Utf8ToUtf16(p12.string()).c_str(), u"zle");
  EXPECT_EQ(SignSendJPK(0, RecordProgress, RecordFinish, 0), nullptr);
  int32_t code = 0;
  EXPECT_EQ(LastError(&code), "Operacja przerwana przez użytkownika.");
  // Restores the default factory so later tests are headless again.
  ui::SetWindowFactory(nullptr);
}

// Authorizing data given through the AUTHDATA: prefix are not enough to start; the window is still
// asked, and headless that is a cancel.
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
  // The control character inside the surname field is what gets the data refused.
  TAuthData data;
  data.SetAsComma("NIP=1234567890,IMIEPIERWSZE=Jan,NAZWISKO=Kowal\x1Bski,DATAURODZENIA=1980-05-17");
  ui::SetWindowFactory(std::make_shared<ConfirmingWindows>(data));
  const std::string refused = "Dane autoryzujące odrzucone: pole NAZWISKO zawiera znak sterujący.";
  Queue();
  EXPECT_EQ(SignSendJPK(0, RecordProgress, RecordFinish, 0), nullptr);
  int32_t code = 0;
  EXPECT_EQ(LastError(&code), refused);
  EXPECT_EQ(code, -1);
  // A refused choice creates no session.
  EXPECT_TRUE(LiveSessions().empty());

  // ShowCertList refuses the same data from the window with the same error and returns -1.
  EXPECT_EQ(ShowCertList(0), -1);
  EXPECT_EQ(LastError(&code), refused);
  const char16_t* text = nullptr;
  EXPECT_FALSE(GetCertyficate(-1, &text)) << "nothing was taken";
  ui::SetWindowFactory(nullptr);
}

// SetCert gives a key in memory, so no window is asked. With host callbacks no progress form or
// row is made, so SetProgressCaption on this session fails.
TEST_F(WindowExportsTest, ACertificateAtHandStartsAtOnceWithoutARowForAHostCallback) {
  TempDir dir;
  TestCertificate ca = MakeCa();
  CertificateOptions options;
  options.commonName = "Jan Kowalski";
  TestCertificate signer = IssueCertificate(options, &ca);
  auto p12 = signer.pkcs12("haslo");
  SetCert(p12.data(), static_cast<int32_t>(p12.size()), u"haslo");
  // The worker only reports one step, so the session ends at once and the host's finish callback
  // fires exactly once.
  UseScript([](TMainThread& t) { t.ReportStep("Finalizacja"); });
  Queue();
  void* session = SignSendJPK(0, RecordProgress, RecordFinish, 0);
  ASSERT_NE(session, nullptr);
  EXPECT_EQ(MultiProgressbarFormForTesting(), nullptr);
  EXPECT_FALSE(SetProgressCaption(session, u"Firma"));  // no row for a host callback
  WaitForEnd(session);
  EXPECT_EQ(CallbackLog::Instance().Finishes().size(), 1u);
}

// StartSubmission without host callbacks makes a progress row for the session. A caption set on
// that row is appended to each step text after the bracketed step name and document number.
TEST_F(WindowExportsTest, ARowCarriesTheCaptionIntoStepTextsAndClosesWithTheSession) {
  std::vector<std::string> texts;
  std::mutex textsMutex;
  UseScript([&](TMainThread& t) {
    // The counts are set so the step text names document 1, giving "[Finalizacja(1)] Firma" once
    // the caption is set.
    t.FSignAndSendParams.DataInRecCount = 2;
    t.CurrentDocument = 1;
    // Wait until the host has set the caption.
    EventuallyTrue([&] { return !t.session().GetProgressCaptionOrg().empty(); },
                   std::chrono::seconds(2));
    t.ReportStep("Finalizacja");
    std::lock_guard guard(textsMutex);
    // Read from the progress record right after ReportStep builds it; the mutex guards `texts`
    // against the test thread.
    texts.push_back(t.FProgressRec.ErrMsg);
  });
  Queue();
  TMainObj* session = StartSubmission(0, nullptr, nullptr, false);
  ASSERT_NE(session, nullptr);
  ASSERT_NE(MultiProgressbarFormForTesting(), nullptr);
  EXPECT_TRUE(MultiProgressbarFormForTesting()->SessionExists(session));
  EXPECT_TRUE(SetProgressCaption(session, u"Firma"));
  WaitForEnd(session);
  EXPECT_EQ(MultiProgressbarFormForTesting(), nullptr);  // the last row took the window with it
  // Once the row has closed the session has no row, so setting a caption fails.
  EXPECT_FALSE(SetProgressCaption(session, u"Firma"));
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0], "[Finalizacja(1)] Firma");
}

// A file that cannot be read fails with -5 before any session or progress form exists.
TEST_F(WindowExportsTest, OneSignSendJpkOfAMissingFileFailsWithMinusFive) {
  EXPECT_FALSE(OneSignSendJPK(1, u"/nonexistent/jpk.xml", sdt_JPK, u"Firma"));
  int32_t code = 0;
  LastError(&code);
  EXPECT_EQ(code, -5);
  EXPECT_EQ(MultiProgressbarFormForTesting(), nullptr);
}

// OneSignSendJPK returns true once the session has run to its end; the session's own failure shows
// only in the last error, here -1 with the scripted text.
TEST_F(WindowExportsTest, OneSignSendJpkReturnsTrueOnceTheSessionEndedEvenWhenItFailed) {
  TempDir dir;
  WriteFile(dir.path() / "jpk.xml", kSmallJpk);
  UseScript([](TMainThread& t) { t.SetSessionError(-1, "Brak certyfikatu."); });
  const std::u16string name = platform::Utf8ToUtf16((dir.path() / "jpk.xml").string());
  EXPECT_TRUE(OneSignSendJPK(1, name.c_str(), sdt_JPK, u"Firma"));
  int32_t code = 0;
  EXPECT_EQ(LastError(&code), "Brak certyfikatu.");
  EXPECT_EQ(code, -1);
}

// A certificate window whose user makes the choice the test sets.
struct ScriptedChoices {
  // The choice every window returns, set by the test before each showing.
  ui::CertificateChoice next;
  std::vector<ui::WindowHandle> shownOver;  // the parent of every showing
};

// All windows share one ScriptedChoices, so the test can change the next choice and read the
// parent of every window shown.
class ScriptedChoiceWindows final : public ui::WindowFactory {
 public:
  explicit ScriptedChoiceWindows(std::shared_ptr<ScriptedChoices> choices)
      : choices_(std::move(choices)) {}
  std::unique_ptr<ui::CertificateChoiceWindow> MakeCertificateChoiceWindow() override {
    class Window final : public ui::CertificateChoiceWindow {
     public:
      explicit Window(std::shared_ptr<ScriptedChoices> c) : c_(std::move(c)) {}
      ui::CertificateChoice ShowModal(ui::WindowHandle parent) override {
        c_->shownOver.push_back(parent);
        return c_->next;
      }

     private:
      std::shared_ptr<ScriptedChoices> c_;
    };
    return std::make_unique<Window>(choices_);
  }
  std::unique_ptr<ui::ProgressWindow> MakeProgressWindow() override {
    return ui::HeadlessWindowFactory().MakeProgressWindow();
  }

 private:
  std::shared_ptr<ScriptedChoices> choices_;
};

// Fixture for choices made in the window: it installs the scripted windows, and its teardown
// restores the default factories and drops the cached certificate list.
class ChosenInTheWindow : public WindowExportsTest {
 protected:
  void SetUp() override {
    WindowExportsTest::SetUp();
    ui::SetWindowFactory(std::make_shared<ScriptedChoiceWindows>(choices_));
  }
  void TearDown() override {
    WindowExportsTest::TearDown();
    ui::SetWindowFactory(nullptr);
    SetCertListFactory(nullptr);
    ReleaseCertList();
  }

  // A certificate of the stores whose key lies in a PKCS#12 file under `password`.
  StoreCertificateRef StoreCertificateWithKey(const std::string& password) {
    return StoreCertificateOf(signer_, "jan.p12", password);
  }
  // Writes the certificate's store form as a PKCS#12 file under the temp dir and returns a store
  // entry whose key is read from that file.
  StoreCertificateRef StoreCertificateOf(const TestCertificate& certificate,
                                         const std::string& fileName, const std::string& password) {
    const std::filesystem::path file = dir_.path() / fileName;
    WriteBytes(file, certificate.pkcs12ForStore(password));
    // The pointer handed to X509Ptr owns one reference, so the count is raised first and the
    // TestCertificate keeps its own.
    X509_up_ref(certificate.certificate.get());
    return std::make_shared<const StoreCertificate>(
        platform::X509Ptr(certificate.certificate.get()), "",
        StoreCertificate::KeySource::Pkcs12File, file, nullptr);
  }

  // The module's certificate list as the stores hold it now: `certificates` in this order.
  // The list is made afresh from here at its next making (as after a change of the stores).
  void StoresHold(std::vector<StoreCertificateRef> certificates) {
    *stores_ = std::make_shared<ListedCertificates>(std::move(certificates));
    // The factory reads the list through the shared holder each time it is called, so it returns
    // whatever StoresHold set last.
    SetCertListFactory([stores = stores_] { return *stores; });
  }

  // A confirmed pick of a store certificate at the window's index.
  static ui::CertificateChoice Chosen(int32_t index, StoreCertificateRef certificate) {
    ui::CertificateChoice choice;
    choice.confirmed = true;
    choice.certIndex = index;
    choice.certificate = std::move(certificate);
    return choice;
  }
  // A confirmed entry of authorizing data in comma form, with no certificate.
  static ui::CertificateChoice Entered(const std::string& commaText) {
    ui::CertificateChoice choice;
    choice.confirmed = true;
    choice.authData.SetAsComma(commaText);
    return choice;
  }

  // Reads the certificate holder under EngineLock; its name is the chosen index as text, or the
  // file name.
  static std::string HolderName() {
    std::lock_guard guard(EngineLock());
    return MainCert().CertFileNameOrIndex();
  }
  // Empty authorizing data read as an empty string rather than a comma text.
  static std::string HolderAuthData() {
    std::lock_guard guard(EngineLock());
    return MainCert().AuthData().IsEmpty() ? "" : MainCert().AuthData().GetAsComma();
  }

  // A fixed certificate list: indices out of range give null, and no entry has a description.
  class ListedCertificates final : public ICertList {
   public:
    explicit ListedCertificates(std::vector<StoreCertificateRef> c) : c_(std::move(c)) {}
    int32_t Count() const override { return static_cast<int32_t>(c_.size()); }
    StoreCertificateRef Certificate(int32_t index) const override {
      return index >= 0 && index < Count() ? c_[index] : nullptr;
    }
    std::optional<CertDescription> Description(int32_t) const override { return std::nullopt; }

   private:
    std::vector<StoreCertificateRef> c_;
  };

  std::shared_ptr<ScriptedChoices> choices_ = std::make_shared<ScriptedChoices>();
  // Shared so that the factory lambda and the fixture see the same current list.
  std::shared_ptr<std::shared_ptr<ICertList>> stores_ =
      std::make_shared<std::shared_ptr<ICertList>>();
  TempDir dir_;
  // Two distinct self-issued certificates: signer_ carries the key under test, and other_ fills
  // the other places in the list.
  TestCertificate signer_ = IssueCertificate(CertificateOptions{}, nullptr);
  TestCertificate other_ = IssueCertificate(CertificateOptions{}, nullptr);
};

// Authorizing data in comma form, as a window would return them.
constexpr char kEntered[] =
    "NIP=5250000127,PESEL=,IMIEPIERWSZE=Jan,NAZWISKO=Kowalski,DATAURODZENIA=1980-05-17,KWOTA=0.00";
// Data of the same kind given to SetCertFile with the AUTHDATA: prefix; kEarlierComma is how the
// holder shows them.
constexpr char16_t kEarlier[] =
    u"AUTHDATA:NIP=,PESEL=80010112345,IMIEPIERWSZE=Anna,NAZWISKO=Nowak,DATAURODZENIA=1981-01-01,"
    u"KWOTA=1.00";
constexpr char kEarlierComma[] =
    "NIP=,PESEL=80010112345,IMIEPIERWSZE=Anna,NAZWISKO=Nowak,DATAURODZENIA=1981-01-01,KWOTA=1.00";

// Before each case the holder is given kEarlier. A confirmed certificate sets the name to its
// index and keeps the earlier data; entered data replace them; every other outcome leaves the name
// at -1 and the earlier data in place. No case sets an error.
TEST_F(ChosenInTheWindow, ShowCertListWritesEachChoiceThroughTheHolderAndReturnsItsIndex) {
  const StoreCertificateRef certificate = StoreCertificateWithKey("haslo");
  const StoreCertificateRef other = StoreCertificateOf(other_, "anna.p12", "haslo");
  // The chosen certificate sits at index 3 behind three copies of another, so the index returned
  // must come from its position.
  StoresHold({other, other, other, certificate});
  ui::CertificateChoice cancelled = Chosen(3, certificate);
  cancelled.confirmed = false;
  const struct {
    const char* what;
    ui::CertificateChoice choice;
    int32_t result;
    const char* name;      // the holder's name afterwards
    const char* authData;  // the holder's authorizing data afterwards
  } cases[] = {
      {"a certificate", Chosen(3, certificate), 3, "3", kEarlierComma},
      {"authorizing data", Entered(kEntered), -1, "-1", kEntered},
      {"OK with nothing chosen", Chosen(-1, nullptr), -1, "-1", kEarlierComma},
      {"a cancel", cancelled, -1, "-1", kEarlierComma},
      {"an index without a certificate", Chosen(3, nullptr), -1, "-1", kEarlierComma},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SetCertFile(kEarlier, nullptr);
    choices_->next = c.choice;
    // The argument is passed to the window as its parent.
    EXPECT_EQ(ShowCertList(0x4200007), c.result);
    EXPECT_EQ(HolderName(), c.name);
    EXPECT_EQ(HolderAuthData(), c.authData);
    int32_t code = 0;
    LastError(&code);
    EXPECT_EQ(code, 0);
  }
  // Shown over the argument's window each time.
  EXPECT_EQ(choices_->shownOver, std::vector<ui::WindowHandle>(5, 0x4200007));
}

// The password given with an empty name opens the key of the certificate chosen later. The handle
// set by SetParentwindowHandle becomes the window's parent.
TEST_F(ChosenInTheWindow, SignSendJpkKeepsTheChosenKeyOpenedWithTheHoldersPassword) {
  const StoreCertificateRef certificate = StoreCertificateWithKey("hasło");
  StoresHold({certificate});
  SetParentwindowHandle(0x4200009);
  // Authorizing data are set first, so the check that the holder's data end up empty shows that
  // picking a certificate clears them.
  SetCertFile(kEarlier, nullptr);
  SetCertFile(u"", u"hasło");
  choices_->next = Chosen(0, certificate);
  Queue();
  void* session = SignSendJPK(0, RecordProgress, RecordFinish, 0);
  ASSERT_NE(session, nullptr);
  WaitForEnd(session);
  EXPECT_EQ(choices_->shownOver, std::vector<ui::WindowHandle>{0x4200009});
  EXPECT_EQ(HolderName(), "0");
  EXPECT_EQ(HolderAuthData(), "");
  const IElXMLKeyInfoX509Data keyData = CurrentX509KeyData();
  ASSERT_NE(keyData, nullptr);
  ASSERT_NE(keyData->privateKey(), nullptr);
  // The key opened belongs to the signer's certificate.
  EXPECT_EQ(X509_cmp(keyData->certificate(), signer_.certificate.get()), 0);

  // The choice is kept: the next submission asks no window.
  Queue();
  session = SignSendJPK(0, RecordProgress, RecordFinish, 0);
  ASSERT_NE(session, nullptr);
  WaitForEnd(session);
  EXPECT_EQ(choices_->shownOver.size(), 1u);
  // Resets the parent handle so later tests do not inherit it.
  SetParentwindowHandle(0);
}

// A wrong password still records the choice at index 0, but the key data hold no private key and
// carry the reason. With no key at hand, each submission shows the window again.
TEST_F(ChosenInTheWindow, AChosenKeyThatDoesNotOpenSaysWhyAndTheWindowIsAskedAgain) {
  const StoreCertificateRef certificate = StoreCertificateWithKey("hasło");
  StoresHold({certificate});
  SetCertFile(u"", u"złe hasło");
  choices_->next = Chosen(0, certificate);
  for (size_t showing = 1; showing <= 2; ++showing) {
    SCOPED_TRACE(showing);
    Queue();
    void* session = SignSendJPK(0, RecordProgress, RecordFinish, 0);
    ASSERT_NE(session, nullptr);
    WaitForEnd(session);
    // Key data without a key are no key at hand: the next submission shows the window again.
    EXPECT_EQ(choices_->shownOver.size(), showing);
    EXPECT_EQ(HolderName(), "0");
    EXPECT_EQ(GetCertCurrentIndex(), 0);
    const IElXMLKeyInfoX509Data keyData = CurrentX509KeyData();
    ASSERT_NE(keyData, nullptr);
    EXPECT_EQ(keyData->privateKey(), nullptr);
    EXPECT_EQ(keyData->keyProblem(),
              "Klucza prywatnego wybranego certyfikatu nie można otworzyć: wymaga hasła, które "
              "należy podać przez SetCertFile(\"\", hasło) przed wyborem certyfikatu (kod błędu "
              "20488).");
  }

  // The right password given with the index opens it now.
  SetCertFile(u"0", u"hasło");
  // Giving the index as the name together with the right password opens the key without a window,
  // as the showing count stays at 2.
  ASSERT_NE(CurrentX509KeyData(), nullptr);
  EXPECT_NE(CurrentX509KeyData()->privateKey(), nullptr);
  EXPECT_EQ(X509_cmp(CurrentX509KeyData()->certificate(), signer_.certificate.get()), 0);
  EXPECT_EQ(choices_->shownOver.size(), 2u);
}

// The choice is kept by its certificate rather than its index. The index returned is where that
// certificate sits in the module's list, and signing keeps using it after the stores change.
TEST_F(ChosenInTheWindow, TheCertificatePickedIsTheOneKeptWhateverTheStoresDo) {
  const StoreCertificateRef anna = StoreCertificateOf(other_, "anna.p12", "hasło");
  const StoreCertificateRef jan = StoreCertificateWithKey("hasło");
  StoresHold({anna});
  // Reading the count makes the module build its list now, with anna at 0.
  ASSERT_EQ(GetCertyficateCount(), 1);  // the host reads the list
  // A file is added; the window's list, made later, puts Jan where the module has Anna.
  StoresHold({jan, anna});
  SetCertFile(u"", u"hasło");
  choices_->next = Chosen(0, jan);
  // Showing the window makes the module's list afresh from the stores, so jan is at 0 in both
  // lists.
  EXPECT_EQ(ShowCertList(0), 0);
  EXPECT_EQ(GetCertyficateCount(), 2);  // the module's list follows the stores now
  // The window's list is the older one now: its index names Anna in the module's list, and
  // the index returned is Jan's there.
  StoresHold({anna, jan});
  // Dropping the cached list makes the next one read anna then jan, so jan's index there is 1.
  ReleaseCertList();
  choices_->next = Chosen(0, jan);
  EXPECT_EQ(ShowCertList(0), 1);
  EXPECT_EQ(GetCertCurrentIndex(), 1);

  // The stores change again before signing: what signs is still the certificate picked.
  StoresHold({anna});
  // The stores now hold only anna, yet the key data kept are still jan's.
  ReleaseCertList();
  const IElXMLKeyInfoX509Data keyData = CurrentX509KeyData();
  ASSERT_NE(keyData, nullptr);
  ASSERT_NE(keyData->privateKey(), nullptr);
  EXPECT_EQ(X509_cmp(keyData->certificate(), signer_.certificate.get()), 0);

  // A certificate the stores no longer hold is not taken.
  choices_->next = Chosen(0, jan);
  EXPECT_EQ(ShowCertList(0), -1);
  int32_t code = 0;
  EXPECT_EQ(LastError(&code), "Wybranego certyfikatu nie ma już w magazynie certyfikatów.");
  EXPECT_EQ(code, -1);
  EXPECT_EQ(X509_cmp(CurrentX509KeyData()->certificate(), signer_.certificate.get()), 0);
}

// Headless, ShowCertList returns -1 and, unlike SignSendJPK, sets no error.
TEST_F(WindowExportsTest, ShowCertListWithoutADisplayChoosesNothing) {
  EXPECT_EQ(ShowCertList(0), -1);
  int32_t code = 0;
  LastError(&code);
  EXPECT_EQ(code, 0);
}

// The latch holds the worker, so the session and its progress form stay alive; setting the parent
// handle changes the form's owner at once.
TEST_F(WindowExportsTest, SetParentwindowHandleReownsTheShownWindowWithoutMovingIt) {
  Latch release;
  UseScript([&](TMainThread&) { release.Wait(); });
  Queue();
  TMainObj* session = StartSubmission(0, nullptr, nullptr, false);
  ASSERT_NE(MultiProgressbarFormForTesting(), nullptr);
  SetParentwindowHandle(0x4200007);
  EXPECT_EQ(MultiProgressbarFormForTesting()->Owner(), 0x4200007u);
  release.Open();
  WaitForEnd(session);
  // Resets the parent handle so later tests do not inherit it.
  SetParentwindowHandle(0);
}

}  // namespace
}  // namespace qerlin::test
