// Whole submissions against the gateway emulator under a display: one without a progress
// callback of the host's own, whose row shows in the progress window, gets the session's
// progress and caption, and goes with the session, taking the window with it; and one whose
// certificate the user chooses in the certificate-choice window.
#include <gtest/gtest.h>

#include <cstdlib>

#include "certificates/cert_list.h"
#include "e2e/submission_fixture.h"
#include "engine/window_aware.h"
#include "gtk_test_support.h"
#include "platform/text.h"
#include "support/test_timeouts.h"
#include "ui/cert_list_form.h"
#include "ui/gtk/gtk_cert_list_view.h"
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
        view->button1().Click();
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
      view->button2().Click();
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
          if (ui::gtk::GtkCertListView* view = View()) view->button2().Click();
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
  EXPECT_EQ(LastError(), std::make_pair(-3, std::string("SignXML: -3: Błąd podpisywania danych: "
                                                        "(Failed to load certificate. Error "
                                                        "code: 20488)")));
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

}  // namespace
}  // namespace qerlin::test
