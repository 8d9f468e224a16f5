// Whole submissions against the gateway emulator under a display: one without a progress
// callback of the host's own, whose row shows in the progress window, gets the session's
// progress and caption, and goes with the session, taking the window with it; "Przerwij" in that
// window; ones whose certificate the user chooses in the certificate-choice window; and
// FinalizeDLL while a window of the library is shown.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "certificates/cert_list.h"
#include "e2e/submission_fixture.h"
#include "engine/window_aware.h"
#include "gtk_test_support.h"
#include "platform/crypto/crypto.h"
#include "platform/files/registry.h"
#include "platform/loop/message_box.h"
#include "platform/text/text.h"
#include "settings/internet_settings.h"
#include "settings/internet_settings_registry.h"
#include "support/test_timeouts.h"
#include "ui/cert_list_form.h"
#include "ui/gtk/gtk_cert_list_view.h"
#include "ui/gtk/gtk_internet_settings_view.h"
#include "ui/gtk/gtk_progress_views.h"
#include "ui/gtk/gtk_windows.h"
#include "ui/progress_form.h"

namespace qerlin::test {
namespace {

class GtkSubmissionTest : public SubmissionTest {
 protected:
  void SetUp() override {
    QERLIN_REQUIRE_DISPLAY();
    SubmissionTest::SetUp();
    if (IsSkipped()) return;
    // The host's loop is GLib's, as in a GTK program.
    platform::SetLoopBackend(platform::LoopBackend::GLib);
    ui::SetWindowFactory(ui::gtk::MakeGtkWindowFactory());
  }
};

void OnFraction(GObject* bar, GParamSpec*, gpointer highest) {
  double& seen = *static_cast<double*>(highest);
  seen = std::max(seen, gtk_progress_bar_get_fraction(GTK_PROGRESS_BAR(bar)));
}

TEST_F(GtkSubmissionTest, ASessionWithoutAProgressCallbackShowsAndThenRemovesItsRow) {
  UseCredential(Credential::CertBytes);
  Queue(InMemory("JPK_V7M.xml", JpkDocument()));
  void* session = SignSendJPK(1, nullptr, RecordFinish, 0);
  ASSERT_NE(session, nullptr);

  // The row is there as soon as the session started, in a shown window with its "Przerwij".
  auto* form = dynamic_cast<ui::TMultiProgressbarForm*>(MultiProgressbarFormForTesting());
  ASSERT_NE(form, nullptr);
  auto* view = dynamic_cast<ui::gtk::GtkFormView*>(form->View());
  ASSERT_NE(view, nullptr);
  EXPECT_TRUE(form->Visible());
  ASSERT_EQ(view->scrollBox().ChildNames().size(), 1u);
  EXPECT_EQ(view->scrollBox().ChildNames()[0][0], 'p');
  EXPECT_TRUE(view->bottom().Visible());
  auto& row = static_cast<ui::gtk::GtkRowView&>(*form->Rows().at(0)->View());
  double highest = 0.0;
  g_signal_connect(row.bar().widget(), "notify::fraction", G_CALLBACK(OnFraction), &highest);
  EXPECT_TRUE(SetProgressCaption(session, u"Przykładowa Spółka"));
  EXPECT_EQ(row.caption().Text(), "Przykładowa Spółka");
  EXPECT_TRUE(row.caption().Visible());

  const std::vector<std::string> numbers = WaitNumbers(session);
  ASSERT_EQ(numbers.size(), 1u);
  EXPECT_GT(highest, 0.0);                               // the session's progress reached the bar
  EXPECT_EQ(MultiProgressbarFormForTesting(), nullptr);  // the last row took the window along
  Settle();
  EXPECT_EQ(FindToplevel("MultiProgressbarForm"), nullptr);
  ASSERT_EQ(CallbackLog::Instance().Finishes().size(), 1u);
  EXPECT_EQ(CallbackLog::Instance().Finishes()[0].err, 0);
}

// The finish reports of one session.
std::vector<CallbackLog::Finish> FinishesOf(void* session) {
  std::vector<CallbackLog::Finish> found;
  for (const CallbackLog::Finish& f : CallbackLog::Instance().Finishes())
    if (f.session == session) found.push_back(f);
  return found;
}

TEST_F(GtkSubmissionTest, PrzerwijEndsTheShownSessionsRequestAtOnceAndNoLaterSession) {
  UseCredential(Credential::CertBytes);
  const HostDocument document = InMemory("JPK_V7M.xml", JpkDocument());
  // Session A waits for a header answer that never comes; its row is the only one.
  NextCase("init-hang");
  Queue(document);
  void* first = SignSendJPK(1, nullptr, RecordFinish, 0);
  ASSERT_NE(first, nullptr) << LastError().second;
  auto* form = dynamic_cast<ui::TMultiProgressbarForm*>(MultiProgressbarFormForTesting());
  ASSERT_NE(form, nullptr);
  auto* view = dynamic_cast<ui::gtk::GtkFormView*>(form->View());
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(TurnUntil([&] { return !Requests("POST", "/InitUploadSigned").empty(); }));

  view->breakButton().Click();  // "Przerwij"
  // Session B starts after the press, against a gateway that answers.
  emulator().setScenario("ok");
  Queue(document);
  void* second = SignSendJPK(1, nullptr, RecordFinish, 0);
  ASSERT_NE(second, nullptr) << LastError().second;

  // A ends at once, as SignSendBreak ends it, without waiting for the request's time limit.
  ASSERT_TRUE(
      TurnUntil([&] { return !FinishesOf(first).empty(); }, Scaled(std::chrono::seconds(2))))
      << "the break did not end the request in flight";
  const CallbackLog::Finish broken = FinishesOf(first).at(0);
  EXPECT_TRUE(broken.userBreak);
  EXPECT_EQ(broken.err, -101);
  EXPECT_EQ(broken.errMsg, "Wysyłanie zostało przerwane na życzenie użytkownika.");
  // B was not broken by a press that came before its row.
  const std::vector<std::string> numbers = WaitNumbers(second);
  ASSERT_EQ(numbers.size(), 1u) << LastError().second;
  ASSERT_EQ(FinishesOf(second).size(), 1u);
  EXPECT_FALSE(FinishesOf(second)[0].userBreak);
  EXPECT_EQ(FinishesOf(second)[0].err, 0);
  EXPECT_EQ(WaitNumbers(first).size(), 0u);
}

// The user's part in the certificate-choice window, run from the loop its modal run turns.
class CertWindowUser {
 public:
  CertWindowUser() = default;
  CertWindowUser(const CertWindowUser&) = delete;
  CertWindowUser& operator=(const CertWindowUser&) = delete;
  ~CertWindowUser() {
    Disarm();
    if (pendingTurn_) g_source_remove(pendingTurn_);
  }

  static ui::gtk::GtkCertListView* View() {
    auto* window = dynamic_cast<ui::CertListChoiceWindow*>(CertListFormForTesting());
    return window ? dynamic_cast<ui::gtk::GtkCertListView*>(&window->form().view()) : nullptr;
  }

  // Once the window shows: the line of `name` is selected (or found selected already, when
  // `keptFrom` is that line) and Wybierz pressed. The line's certificate index, or -1.
  void Choose(const std::string& name, int* chosenIndex, int keptFrom = -1) {
    Arm();
    Later([=, this] {
      Disarm();
      ui::gtk::GtkCertListView* view = View();
      ASSERT_NE(view, nullptr);
      ASSERT_TRUE(view->form().Visible());
      ui::gtk::ListBox& list = view->listBox1();
      if (keptFrom >= 0) {
        EXPECT_EQ(list.ItemIndex(), keptFrom);
      }
      for (int line = 0; line < list.Count(); ++line) {
        if (!list.Line(line).starts_with(name)) continue;
        list.SetItemIndex(line);
        *chosenIndex = line;
        view->ok().Click();
        return;
      }
      ADD_FAILURE() << name << " is not listed";
    });
  }

  // A window shown after all is cancelled at the user's first turn, and counts as a fault.
  void CancelIfShown() {
    pendingTurn_ = Later([this] {
      pendingTurn_ = 0;
      ui::gtk::GtkCertListView* view = View();
      if (!view || !view->form().Visible()) return;
      shownUnasked = true;
      view->cancel().Click();
    });
  }

  bool watchdogFired = false;
  bool shownUnasked = false;

 private:
  // A window that nobody closes is cancelled, so that the test fails instead of hanging. The
  // limit covers one showing, from the start of the submission until the user's turn.
  void Arm() {
    Disarm();
    watchdog_ = g_timeout_add(
        static_cast<guint>(Scaled(std::chrono::seconds(10)).count()),
        [](gpointer self) -> gboolean {
          auto* user = static_cast<CertWindowUser*>(self);
          user->watchdogFired = true;
          if (ui::gtk::GtkCertListView* view = View()) view->cancel().Click();
          return G_SOURCE_CONTINUE;
        },
        this);
  }
  void Disarm() {
    if (watchdog_) g_source_remove(watchdog_);
    watchdog_ = 0;
  }

  guint watchdog_ = 0;
  guint pendingTurn_ = 0;
};

// A qualified certificate valid since two days, as the window lists by default.
TestCertificate QualifiedCertificate(const std::string& commonName) {
  CertificateOptions options;
  options.commonName = commonName;
  options.notBeforeOffset = -std::chrono::hours(48);
  options.extensions = {{"certificatePolicies", "critical,1.2.616.1.113527.2.5.1.3"}};
  return IssueCertificate(options, nullptr);
}

// The header as the gateway received it, without blanks (Base64 may be wrapped).
std::string CompactBody(const gateway::LoggedRequest& request) {
  std::string body = request.body;
  std::erase_if(body, [](char c) { return c == '\r' || c == '\n' || c == ' ' || c == '\t'; });
  return body;
}

TEST_F(GtkSubmissionTest, TheCertificatePickedInShowCertListSignsAfterTheStoreChanged) {
  const std::filesystem::path my = work() / "certstore" / "My";
  std::filesystem::create_directories(my);
  const TestCertificate anna = QualifiedCertificate("Anna Polityka");
  const TestCertificate jan = QualifiedCertificate("Jan Kowalski");
  WriteBytes(my / "anna.p12", anna.pkcs12ForStore("hasło"));
  setenv("QERLINUI_CERTSTORE", (work() / "certstore").c_str(), 1);
  ReleaseCertList();
  // The host reads the list; then a certificate file is added to the store.
  const int32_t countBefore = GetCertyficateCount();
  ASSERT_GE(countBefore, 1);
  WriteBytes(my / "jan.p12", jan.pkcs12ForStore("hasło"));

  SetCertFile(u"", u"hasło");
  CertWindowUser user;
  int line = -1;
  user.Choose("Jan Kowalski", &line);
  const int32_t index = ShowCertList(0);
  ASSERT_GE(index, 0) << LastError().second;
  // The index names Jan in the module's list, which holds the store as it is now.
  EXPECT_GT(GetCertyficateCount(), countBefore);
  const char16_t* description = nullptr;
  ASSERT_TRUE(GetCertyficate(index, &description));
  EXPECT_NE(platform::Utf16ToUtf8(description).find("Jan Kowalski"), std::string::npos);

  // The submission is signed by Jan, the certificate picked.
  const HostDocument document = InMemory("JPK_V7M.xml", JpkDocument());
  Queue(document);
  void* session = SignSendJPK(1, RecordProgress, RecordFinish, 0);
  ASSERT_NE(session, nullptr) << LastError().second;
  ASSERT_EQ(WaitNumbers(session).size(), 1u) << LastError().second;
  const std::string header = CompactBody(Requests("POST", "/InitUploadSigned").at(0));
  EXPECT_NE(header.find(platform::Base64Encode(jan.certificateDer())), std::string::npos);
  EXPECT_EQ(header.find(platform::Base64Encode(anna.certificateDer())), std::string::npos);
  EXPECT_FALSE(user.watchdogFired);
  unsetenv("QERLINUI_CERTSTORE");
}

TEST_F(GtkSubmissionTest, ACertificateChosenInTheWindowSignsTheSubmissionWithTheHoldersPassword) {
  // The user's store: Jan's qualified certificate with its key under a password.
  const std::filesystem::path my = work() / "certstore" / "My";
  std::filesystem::create_directories(my);
  CertificateOptions jan;
  jan.commonName = "Jan Kowalski";
  jan.notBeforeOffset = -std::chrono::hours(48);
  jan.extensions = {{"certificatePolicies", "critical,1.2.616.1.113527.2.5.1.3"}};
  WriteBytes(my / "jan.p12", IssueCertificate(jan, nullptr).pkcs12ForStore("hasło"));
  setenv("QERLINUI_CERTSTORE", (work() / "certstore").c_str(), 1);
  ReleaseCertList();
  const HostDocument document = InMemory("JPK_V7M.xml", JpkDocument());
  CertWindowUser user;

  // A wrong password: the window is shown (nothing chosen yet), the choice taken, and signing
  // reports why the key does not open.
  SetCertFile(u"", u"złe hasło");
  Queue(document);
  int line = -1;
  user.Choose("Jan Kowalski", &line);
  void* session = SignSendJPK(1, RecordProgress, RecordFinish, 0);
  ASSERT_NE(session, nullptr) << LastError().second;
  EXPECT_TRUE(WaitNumbers(session).empty());
  EXPECT_EQ(LastError(),
            std::make_pair(-3, std::string("SignXML: -3: Błąd podpisywania danych: (Klucza "
                                           "prywatnego wybranego certyfikatu nie można otworzyć: "
                                           "wymaga hasła, które należy podać przez "
                                           "SetCertFile(\"\", hasło) przed wyborem certyfikatu "
                                           "(kod błędu 20488).)")));
  EXPECT_TRUE(Requests("POST", "/InitUploadSigned").empty());
  const int chosen = CertWindowUser::View()->listBox1().Object(line);
  EXPECT_EQ(GetCertCurrentIndex(), chosen);

  // The right password given without a certificate: the window again, with the line still
  // selected; the submission reaches the gateway signed by Jan's key.
  NextCase();
  SetCertFile(u"", u"hasło");
  Queue(document);
  user.Choose("Jan Kowalski", &line, line);
  session = SignSendJPK(1, RecordProgress, RecordFinish, 0);
  ASSERT_NE(session, nullptr) << LastError().second;
  std::vector<std::string> numbers = WaitNumbers(session);
  ASSERT_EQ(numbers.size(), 1u) << LastError().second;
  ExpectDeliveredIntact(numbers[0], document, Credential::CertBytes, true);
  EXPECT_EQ(GetCertCurrentIndex(), chosen);

  // The choice is kept: the next submission starts at once, without the window.
  NextCase();
  Queue(document);
  user.CancelIfShown();
  session = SignSendJPK(1, RecordProgress, RecordFinish, 0);
  ASSERT_NE(session, nullptr) << LastError().second;
  EXPECT_EQ(WaitNumbers(session).size(), 1u);
  EXPECT_FALSE(user.shownUnasked);
  EXPECT_FALSE(user.watchdogFired);
}

// The lines GDK and GTK themselves write when a toplevel's X window is destroyed behind their
// back, caught while they live: GDK warns as it reads the X server's notice, before any handler
// of the library can run, and GTK's own destruction of the toplevel that follows (in
// gtk_main_do_event, before the library hears of it) disconnects from the frame clock that GDK
// dropped with the window. Nothing the library does could spare them. Any other line goes out as
// usual (and a GLib or GTK complaint there fails the window tests).
class OutsideDestructionComplaints {
 public:
  OutsideDestructionComplaints() {
    // GLib takes one writer per process: this program's is set at the first use, and passes
    // everything on while no catcher lives.
    static const bool installed = [] {
      g_log_set_writer_func(Write, nullptr, nullptr);
      return true;
    }();
    (void)installed;
    std::lock_guard guard(Mutex());
    Active() = this;
  }
  ~OutsideDestructionComplaints() {
    std::lock_guard guard(Mutex());
    Active() = nullptr;
  }
  OutsideDestructionComplaints(const OutsideDestructionComplaints&) = delete;
  OutsideDestructionComplaints& operator=(const OutsideDestructionComplaints&) = delete;

  // The lines caught that are not GTK's reaction to the destruction.
  std::vector<std::string> Others() const {
    static const char* const kExpected[] = {
        "unexpectedly destroyed", "invalid (NULL) pointer instance",
        "g_signal_handler_disconnect: assertion", "has no handler with id",
        "gdk_frame_clock_end_updating: assertion"};
    std::lock_guard guard(Mutex());
    std::vector<std::string> others;
    for (const std::string& line : lines_)
      if (std::none_of(std::begin(kExpected), std::end(kExpected),
                       [&](const char* expected) { return line.find(expected) != line.npos; }))
        others.push_back(line);
    return others;
  }

 private:
  static std::mutex& Mutex() {
    static std::mutex mutex;
    return mutex;
  }
  static OutsideDestructionComplaints*& Active() {
    static OutsideDestructionComplaints* active = nullptr;
    return active;
  }
  static GLogWriterOutput Write(GLogLevelFlags level, const GLogField* fields, gsize count,
                                gpointer data) {
    if ((level & (G_LOG_LEVEL_WARNING | G_LOG_LEVEL_CRITICAL)) != 0) {
      std::string domain, message;
      for (gsize i = 0; i < count; ++i) {
        if (fields[i].length != -1) continue;  // texts only
        const std::string_view key = fields[i].key;
        if (key == "GLIB_DOMAIN") domain = static_cast<const char*>(fields[i].value);
        if (key == "MESSAGE") message = static_cast<const char*>(fields[i].value);
      }
      std::lock_guard guard(Mutex());
      if (Active() != nullptr && (domain == "Gdk" || domain == "GLib-GObject")) {
        Active()->lines_.push_back(domain + ": " + message);
        return G_LOG_WRITER_HANDLED;
      }
    }
    return g_log_writer_default(level, fields, count, data);
  }

  std::vector<std::string> lines_;
};

TEST_F(GtkSubmissionTest, ACertificateWindowDestroyedFromOutsideIsMadeAgainAtTheNextShowing) {
  // A window that stays open is cancelled, so that the test fails instead of hanging.
  bool watchdogFired = false;
  const guint watchdog = g_timeout_add(
      static_cast<guint>(Scaled(std::chrono::seconds(10)).count()),
      [](gpointer fired) -> gboolean {
        *static_cast<bool*>(fired) = true;
        if (ui::gtk::GtkCertListView* view = CertWindowUser::View()) view->cancel().Click();
        return G_SOURCE_CONTINUE;
      },
      &watchdogFired);
  // Its X window is destroyed while it shows: that showing ends as Cancel.
  Later([] {
    ui::gtk::GtkCertListView* view = CertWindowUser::View();
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(TurnUntil([&] { return gtk_widget_get_mapped(view->form().widget()); }));
    DestroyXWindowFromOutside(view->form().Handle());
  });
  {
    const OutsideDestructionComplaints complaints;
    PushXErrorTrap();
    EXPECT_EQ(ShowCertList(0), -1);
    Settle();
    PopXErrorTrap();
    EXPECT_EQ(complaints.Others(), std::vector<std::string>());
  }

  // The next showing is a whole window again, that the user closes by Escape.
  bool whole = false;
  Later([&] {
    ui::gtk::GtkCertListView* view = CertWindowUser::View();
    ASSERT_NE(view, nullptr);
    GtkWidget* form = view->form().widget();
    whole = TurnUntil([&] {
      return !view->form().Destroyed() && gtk_widget_get_mapped(view->listBox1().widget()) &&
             gtk_widget_get_allocated_width(form) > 200 &&
             gtk_widget_get_allocated_height(form) > 200;
    });
    GdkEvent* escape = gdk_event_new(GDK_KEY_PRESS);
    escape->key.keyval = GDK_KEY_Escape;
    escape->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(form)));
    gtk_widget_event(form, escape);
    gdk_event_free(escape);
  });
  EXPECT_EQ(ShowCertList(0), -1);
  EXPECT_TRUE(whole);
  g_source_remove(watchdog);
  EXPECT_FALSE(watchdogFired);
}

// The GTK windows, with the proxy-settings dialog's controls at hand while it runs modally.
class SettingsDialogAtHand final : public ui::WindowFactory {
 public:
  std::unique_ptr<ui::CertificateChoiceWindow> MakeCertificateChoiceWindow() override {
    return gtk_->MakeCertificateChoiceWindow();
  }
  std::unique_ptr<ui::ProgressWindow> MakeProgressWindow() override {
    return gtk_->MakeProgressWindow();
  }
  std::unique_ptr<ui::InternetSettingsView> MakeInternetSettingsView() override {
    auto view = std::make_unique<ui::gtk::GtkInternetSettingsView>();
    shown = view.get();
    return view;
  }
  ui::gtk::GtkInternetSettingsView* shown = nullptr;

 private:
  std::shared_ptr<ui::WindowFactory> gtk_ = ui::gtk::MakeGtkWindowFactory();
};

// A proxy of the user's own stored and taken by a submission; then the user picks "Bez proxy" in
// the proxy-settings dialog and presses "Zapamiętaj": the next submission of the same process
// goes direct, as one of a new process does.
TEST_F(GtkSubmissionTest, AfterBezProxyIsConfirmedTheNextSubmissionGoesDirect) {
  // A proxy where nothing listens: a request through it fails at once.
  settings::THaldenLIBInternetSettings own;
  own.FProxy.SetAsString("127.0.0.1:9");
  own.FUseUserProxy = true;
  platform::Registry().writeString(settings::kInternetKey, settings::kSettingsValue,
                                   own.GetasString());
  const HostDocument document = InMemory("JPK_V7M.xml", JpkDocument());
  UseCredential(Credential::CertBytes);
  Queue(document);
  void* session = Submit(true, Credential::CertBytes);
  ASSERT_NE(session, nullptr) << LastError().second;
  EXPECT_TRUE(WaitNumbers(session).empty());
  EXPECT_THAT(LastError().second, ::testing::HasSubstr("127.0.0.1 port 9"));
  EXPECT_TRUE(emulator().requests().empty());

  auto windows = std::make_shared<SettingsDialogAtHand>();
  ui::SetWindowFactory(windows);
  bool confirmed = false;
  Later([&] {
    ASSERT_NE(windows->shown, nullptr);
    windows->shown->radio(ui::SettingsRadio::RBNoProxy).Click();
    windows->shown->ok().Click();
    confirmed = true;
  });
  // A dialog left open is closed, so that the test fails instead of hanging.
  const guint watchdog = g_timeout_add(
      static_cast<guint>(Scaled(std::chrono::seconds(10)).count()),
      [](gpointer dialog) -> gboolean {
        auto* at = static_cast<SettingsDialogAtHand*>(dialog);
        if (at->shown) at->shown->form().Hide();
        return G_SOURCE_CONTINUE;
      },
      windows.get());
  InternetSettingsForm(0);
  g_source_remove(watchdog);
  ASSERT_TRUE(confirmed);

  NextCase();
  Queue(document);
  session = Submit(true, Credential::CertBytes);
  ASSERT_NE(session, nullptr) << LastError().second;
  const std::vector<std::string> numbers = WaitNumbers(session);
  ASSERT_EQ(numbers.size(), 1u) << LastError().second;
  ExpectDeliveredIntact(numbers[0], document, Credential::CertBytes, true);
}

// Calls FinalizeDLL from the loop that a modal window of the library turns, as a host's timer
// would; a window left open by it is closed after 10 s so that the test fails instead of hanging.
class FinalizeFromTheWindowsLoop {
 public:
  explicit FinalizeFromTheWindowsLoop(const char* windowName) : windowName_(windowName) {
    Later([this] {
      shown =
          FindToplevel(windowName_) != nullptr && gtk_widget_get_visible(FindToplevel(windowName_));
      FinalizeDLL();
      finalized = true;
    });
    watchdog_ = g_timeout_add_seconds(
        10,
        [](gpointer self) -> gboolean {
          auto* me = static_cast<FinalizeFromTheWindowsLoop*>(self);
          me->watchdogFired = true;
          if (GtkWidget* window = FindToplevel(me->windowName_))
            gtk_window_close(GTK_WINDOW(window));
          return G_SOURCE_CONTINUE;
        },
        this);
  }
  ~FinalizeFromTheWindowsLoop() { g_source_remove(watchdog_); }

  bool shown = false;
  bool finalized = false;
  bool watchdogFired = false;

 private:
  const char* windowName_;
  guint watchdog_ = 0;
};

TEST_F(GtkSubmissionTest, FinalizeDllClosesTheShownWindowAsCancelAndItsExportReturns) {
  {
    SCOPED_TRACE("the certificate-choice window");
    FinalizeFromTheWindowsLoop host("CertList_Form");
    // The window is released once its modal run has ended, never under it.
    EXPECT_EQ(ShowCertList(0), -1);
    EXPECT_TRUE(host.shown);
    EXPECT_TRUE(host.finalized);
    EXPECT_FALSE(host.watchdogFired);
    Settle();
    EXPECT_EQ(FindToplevel("CertList_Form"), nullptr);
  }
  // The next load of the module, with its windows.
  RestartModuleForTesting();
  StartWindowAwareUnit();
  {
    SCOPED_TRACE("the proxy-settings dialog");
    FinalizeFromTheWindowsLoop host("THaldenLIBInternetSettingsForm");
    InternetSettingsForm(0);
    EXPECT_TRUE(host.shown);
    EXPECT_TRUE(host.finalized);
    EXPECT_FALSE(host.watchdogFired);
    Settle();
    EXPECT_EQ(FindToplevel("THaldenLIBInternetSettingsForm"), nullptr);
  }
  RestartModuleForTesting();
  StartWindowAwareUnit();
  {
    SCOPED_TRACE("a message box");
    platform::SetMessageBoxService(ui::gtk::MakeGtkMessageBoxes());
    FinalizeFromTheWindowsLoop host("QerlinMessageBox");
    platform::ShowMessageBox({"Brak certyfikatu.", "UWAGA!", platform::MessageBoxIcon::Warning});
    EXPECT_TRUE(host.shown);
    EXPECT_TRUE(host.finalized);
    EXPECT_FALSE(host.watchdogFired);
    Settle();
    EXPECT_EQ(FindToplevel("QerlinMessageBox"), nullptr);
    platform::SetMessageBoxService(nullptr);
  }
}

}  // namespace
}  // namespace qerlin::test
