// The certificate-choice window on GTK under a display, driven from callbacks scheduled into the
// loop its modal run turns (a watchdog cancels a run that nobody ends): one window serves every
// showing and keeps what the user left in it.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "certificates/cert_store_fixture.h"
#include "gtk_test_support.h"
#include "platform/loop/message_box.h"
#include "platform/text/format_settings.h"
#include "ui/cert_list_form.h"
#include "ui/gtk/gtk_cert_list_view.h"
#include "ui/gtk/gtk_windows.h"

namespace qerlin::test {
namespace {

using ui::CertListEdit;
using ui::gtk::GtkCertListView;

class RecordedBoxes final : public platform::MessageBoxService {
 public:
  void show(const platform::MessageBoxRecord& box) override { texts.push_back(box.text); }
  std::vector<std::string> texts;
};

// Types into an edit as the keyboard does: through its key filter.
void Type(ui::gtk::Edit& edit, const std::string& text) {
  int position = gtk_editable_get_position(GTK_EDITABLE(edit.widget()));
  gtk_editable_insert_text(GTK_EDITABLE(edit.widget()), text.c_str(), -1, &position);
}

void PressEnter(GtkWidget* widget) {
  gtk_widget_realize(widget);
  GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
  event->key.keyval = GDK_KEY_Return;
  event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(widget)));
  gtk_widget_event(widget, event);
  gdk_event_free(event);
}

class GtkCertListTest : public CertStoreTest {
 protected:
  void SetUp() override {
    QERLIN_REQUIRE_DISPLAY();
    previousFormat_ = platform::ReplaceProcessFormatSettings(
        platform::FormatSettings{"dd.MM.yyyy", ".", ",", platform::kProcessTwoDigitYearWindow});
    platform::SetMessageBoxService(boxes_);
    Put("Root", "root.pem", root_.certificatePem());
    anna_ = PutQualified("a-anna.pem", "Anna Nowak");
    jan_ = PutQualified("b-jan.pem", "Jan Kowalski");
    // Cancels a modal run that the test failed to end, so that the test fails instead of hanging.
    watchdog_ = g_timeout_add(
        static_cast<guint>(Scaled(std::chrono::seconds(10)).count()),
        [](gpointer self) -> gboolean {
          auto* test = static_cast<GtkCertListTest*>(self);
          test->watchdogFired_ = true;
          if (test->view_) test->view_->cancel().Click();
          return G_SOURCE_CONTINUE;
        },
        this);
  }
  void TearDown() override {
    if (watchdog_) g_source_remove(watchdog_);
    EXPECT_FALSE(watchdogFired_) << "a modal run was ended by the watchdog";
    platform::SetMessageBoxService(nullptr);
    platform::ReplaceProcessFormatSettings(previousFormat_);
    Settle();
  }

  TestCertificate PutQualified(const std::string& file, const std::string& name) {
    CertificateOptions o = Named(name);
    o.notBeforeOffset = -std::chrono::hours(48);
    o.extensions = {{"certificatePolicies", "critical,1.2.616.1.113527.2.5.1.3"}};
    TestCertificate cert = IssueCertificate(o, &root_);
    Put("My", file, cert.certificatePem());
    return cert;
  }

  // The line of the list that shows `name`, or -1.
  int LineOf(const std::string& name) {
    for (int i = 0; i < view_->listBox1().Count(); ++i)
      if (view_->listBox1().Line(i).starts_with(name + " - ")) return i;
    return -1;
  }

  TestCertificate root_ = MakeCa();
  TestCertificate anna_, jan_;
  std::shared_ptr<RecordedBoxes> boxes_ = std::make_shared<RecordedBoxes>();
  std::optional<platform::FormatSettings> previousFormat_;
  GtkCertListView* view_ = nullptr;
  guint watchdog_ = 0;
  bool watchdogFired_ = false;
};

TEST_F(GtkCertListTest, OneWindowServesEveryShowingAndKeepsWhatTheUserLeftInIt) {
  ui::CertListChoiceWindow window(std::make_unique<GtkCertListView>(),
                                  std::make_shared<TCertList>("", roots()));
  view_ = &static_cast<GtkCertListView&>(window.form().view());
  ui::gtk::Form host("Program księgowy", 800, 600);
  host.MoveTo(100, 100);
  host.Show();
  ASSERT_TRUE(TurnUntil([&] { return ui::gtk::WindowRect(host.Handle()).width == 800; }));

  EXPECT_EQ(view_->form().Caption(), "Wybór certyfikatu do podpisania danych");
  EXPECT_TRUE(view_->pageControl1().TabVisible(1));
  EXPECT_EQ(view_->Labelled(CertListEdit::eKwota).label().Text(), "Kwota (zł,gr)");

  // First showing, over the host's window: Jan chosen, confirmed with Enter in the list.
  int janLine = -1;
  Later([&] {
    EXPECT_EQ(ui::gtk::GetWindowOwner(view_->form().Handle()), host.Handle());
    const ui::Rect placed = view_->form().Bounds();
    const ui::Rect parent = ui::gtk::WindowRect(host.Handle());
    EXPECT_EQ(placed.left, parent.left + (parent.width - placed.width) / 2);
    EXPECT_EQ(view_->listBox1().Count(), 4);  // each under the system's and the registry's storage
    janLine = LineOf("Jan Kowalski");
    ASSERT_GE(janLine, 0);
    // Enter with no line selected keeps the window open and silent.
    GtkWidget* list = gtk_bin_get_child(GTK_BIN(view_->listBox1().widget()));
    PressEnter(list);
    EXPECT_TRUE(view_->form().Visible());
    view_->listBox1().SetItemIndex(janLine);
    EXPECT_NE(view_->memo1().Text().find("Jan Kowalski"), std::string::npos);
    EXPECT_NE(view_->memo2().Text().find("QerlinUI Test CA"), std::string::npos);
    PressEnter(list);
  });
  ui::CertificateChoice choice = window.ShowModal(host.Handle());
  ASSERT_TRUE(choice.confirmed);
  EXPECT_EQ(choice.certIndex, view_->listBox1().Object(janLine));
  ASSERT_NE(choice.certificate, nullptr);
  EXPECT_EQ(X509_cmp(choice.certificate->certificate(), jan_.certificate.get()), 0);
  EXPECT_TRUE(choice.authData.IsEmpty());
  EXPECT_TRUE(boxes_->texts.empty());

  // Second showing: the selection is still there; authorizing data typed on the other page,
  // refused once for the missing birth date, then confirmed.
  Later([&] {
    EXPECT_EQ(view_->listBox1().ItemIndex(), janLine);
    gtk_button_clicked(GTK_BUTTON(view_->pageControl1().Tab(1)));
    Type(view_->Labelled(CertListEdit::eNIPPesel).edit(), " 525-000-01-27");
    Type(view_->Labelled(CertListEdit::eImie).edit(), "Jan");
    Type(view_->Labelled(CertListEdit::eNazwisko).edit(), "Kowalski");
    Type(view_->Labelled(CertListEdit::eKwota).edit(), "12a,5");
    view_->ok().Click();
    EXPECT_EQ(boxes_->texts, std::vector<std::string>{"Należy datę urodzenia."});
    GtkWidget* date = view_->Labelled(CertListEdit::eDataUrodzenia).edit().widget();
    EXPECT_EQ(gtk_window_get_focus(GTK_WINDOW(view_->form().widget())), date);
    Type(view_->Labelled(CertListEdit::eDataUrodzenia).edit(), "17/05-1980x");
    EXPECT_EQ(view_->EditText(CertListEdit::eDataUrodzenia), "17.05.1980");
    view_->ok().Click();
  });
  choice = window.ShowModal(0);
  ASSERT_TRUE(choice.confirmed) << testing::PrintToString(boxes_->texts);
  EXPECT_EQ(choice.certIndex, -1);
  EXPECT_EQ(choice.certificate, nullptr);
  EXPECT_EQ(choice.authData.FNIP, "525-000-01-27");
  EXPECT_EQ(choice.authData.FPESEL, "");
  EXPECT_EQ(choice.authData.FDataUrodzenia, platform::DayNumberFromDate(1980, 5, 17));
  EXPECT_EQ(choice.authData.FKwota, 125'000);

  // Third showing: the page and the texts are as they were left; the close box cancels, and
  // the list keeps the authorizing data.
  Later([&] {
    EXPECT_EQ(view_->ActivePage(), ui::CertListPage::tsAuthData);
    EXPECT_EQ(view_->EditText(CertListEdit::eNIPPesel), " 525-000-01-27");
    gtk_window_close(GTK_WINDOW(view_->form().widget()));
  });
  EXPECT_FALSE(window.ShowModal(0).confirmed);
  EXPECT_EQ(window.form().SignDataEDeklaracje()->AuthData().FNIP, "525-000-01-27");
  EXPECT_FALSE(view_->form().Visible());
}

// The focused widget after one Tab.
GtkWidget* TabFrom(GtkWidget* window) {
  gtk_widget_child_focus(window, GTK_DIR_TAB_FORWARD);
  return gtk_window_get_focus(GTK_WINDOW(window));
}

TEST_F(GtkCertListTest, TabFollowsTheDesignedOrderTheBarsStayAndTheWindowCannotBeMinimised) {
  ui::CertListChoiceWindow window(std::make_unique<GtkCertListView>(),
                                  std::make_shared<TCertList>("", roots()));
  view_ = &static_cast<GtkCertListView&>(window.form().view());
  Later([&] {
    GtkWidget* form = view_->form().widget();
    // A dialog that can be moved and closed, not minimised or maximised.
    constexpr long kMwmFunctionAll = 1, kMwmMinimize = 8, kMwmMaximize = 16;
    const std::optional<long> functions = WmFunctions(form);
    ASSERT_TRUE(functions.has_value());
    EXPECT_EQ(*functions & (kMwmFunctionAll | kMwmMinimize | kMwmMaximize), 0);
    // Scroll bars that stay shown.
    EXPECT_FALSE(
        gtk_scrolled_window_get_overlay_scrolling(GTK_SCROLLED_WINDOW(view_->listBox1().widget())));
    EXPECT_FALSE(
        gtk_scrolled_window_get_overlay_scrolling(GTK_SCROLLED_WINDOW(view_->memo1().widget())));

    // The list page: from the page's tab, Tab reaches the list before the memos, and entering
    // the list selects no line.
    GtkWidget* list = gtk_bin_get_child(GTK_BIN(view_->listBox1().widget()));
    GtkWidget* memo = gtk_bin_get_child(GTK_BIN(view_->memo1().widget()));
    // Keys go to the window once it shows and has the keyboard.
    ASSERT_TRUE(TurnUntil(
        [&] { return gtk_widget_get_mapped(form) && gtk_window_is_active(GTK_WINDOW(form)); }));
    gtk_widget_grab_focus(view_->pageControl1().Tab(0));
    std::vector<GtkWidget*> order;
    for (int i = 0; i < 8; ++i) order.push_back(TabFrom(form));
    const auto listAt = std::find(order.begin(), order.end(), list);
    ASSERT_NE(listAt, order.end());
    EXPECT_LT(listAt - order.begin(), std::find(order.begin(), order.end(), memo) - order.begin());
    EXPECT_EQ(view_->listBox1().ItemIndex(), -1);

    // The authorizing-data page: the edits in the order the form asks for them.
    gtk_button_clicked(GTK_BUTTON(view_->pageControl1().Tab(1)));
    view_->FocusEdit(CertListEdit::eNIPPesel);
    for (CertListEdit next : {CertListEdit::eImie, CertListEdit::eNazwisko,
                              CertListEdit::eDataUrodzenia, CertListEdit::eKwota}) {
      EXPECT_EQ(TabFrom(form), view_->Labelled(next).edit().widget())
          << gtk_widget_get_name(gtk_window_get_focus(GTK_WINDOW(form)));
    }
    view_->cancel().Click();
  });
  EXPECT_FALSE(window.ShowModal(0).confirmed);
}

// The bottom panel from the keyboard: Wybierz, Anuluj, then the two filters, then the pages; Escape
// cancels.
TEST_F(GtkCertListTest, TheBottomPanelTabsFromWybierzToTheFiltersAndEscapeCancels) {
  ui::CertListChoiceWindow window(std::make_unique<GtkCertListView>(),
                                  std::make_shared<TCertList>("", roots()));
  view_ = &static_cast<GtkCertListView&>(window.form().view());
  std::vector<GtkWidget*> order;
  Later([&] {
    GtkWidget* form = view_->form().widget();
    ASSERT_TRUE(TurnUntil([&] { return gtk_widget_get_mapped(form); }));
    view_->ok().SetFocus();
    order.push_back(gtk_window_get_focus(GTK_WINDOW(form)));
    for (int i = 0; i < 4; ++i) {
      ASSERT_TRUE(SendKey(form, GDK_KEY_Tab));
      order.push_back(gtk_window_get_focus(GTK_WINDOW(form)));
    }
    ASSERT_TRUE(SendKey(form, GDK_KEY_Escape));
  });
  EXPECT_FALSE(window.ShowModal(0).confirmed);
  ASSERT_EQ(order.size(), 5u);
  EXPECT_EQ(order[0], view_->ok().widget());
  EXPECT_EQ(order[1], view_->cancel().widget());
  EXPECT_EQ(order[2], view_->cQualifiedOnly().widget());
  EXPECT_EQ(order[3], view_->cActiveOnly().widget());
  EXPECT_EQ(order[4], view_->pageControl1().Tab(0));
}

// A window manager that minimises the modal window (the host's window minimised with it, say)
// would leave the host waiting on a window nobody sees: it comes back at once.
TEST_F(GtkCertListTest, TheModalWindowDoesNotStayMinimised) {
  ui::CertListChoiceWindow window(std::make_unique<GtkCertListView>(),
                                  std::make_shared<TCertList>("", roots()));
  view_ = &static_cast<GtkCertListView&>(window.form().view());
  bool minimised = false;
  bool back = false;
  Later([&] {
    GtkWidget* form = view_->form().widget();
    ASSERT_TRUE(TurnUntil([&] { return gtk_widget_get_mapped(form); }));
    const ui::WindowHandle id = view_->form().Handle();
    const gulong watch = g_signal_connect(
        form, "window-state-event", G_CALLBACK(+[](GtkWidget*, GdkEventWindowState* e, bool* seen) {
          if (e->new_window_state & GDK_WINDOW_STATE_ICONIFIED) *seen = true;
          return FALSE;
        }),
        &minimised);
    IconifyXWindowFromOutside(id);
    EXPECT_TRUE(TurnUntil([&] { return minimised; }));
    back = TurnUntil([&] {
      GdkWindow* shown = gtk_widget_get_window(form);
      return XWindowViewable(id) && (gdk_window_get_state(shown) & GDK_WINDOW_STATE_ICONIFIED) == 0;
    });
    g_signal_handler_disconnect(form, watch);
    view_->cancel().Click();
  });
  EXPECT_FALSE(window.ShowModal(0).confirmed);
  EXPECT_TRUE(minimised) << "the window manager's minimising was not seen";
  EXPECT_TRUE(back) << "the window stayed minimised";
}

TEST_F(GtkCertListTest, ItsMessageBoxesAreTransientForIt) {
  platform::SetMessageBoxService(ui::gtk::MakeGtkMessageBoxes());
  ui::CertListChoiceWindow window(std::make_unique<GtkCertListView>(),
                                  std::make_shared<TCertList>("", roots()));
  view_ = &static_cast<GtkCertListView&>(window.form().view());
  GtkWindow* owner = nullptr;
  Later([&] {
    gtk_button_clicked(GTK_BUTTON(view_->pageControl1().Tab(1)));
    Later([&] {
      GtkWidget* box = FindToplevel("QerlinMessageBox");
      ASSERT_NE(box, nullptr);
      owner = gtk_window_get_transient_for(GTK_WINDOW(box));
      gtk_dialog_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
    });
    view_->ok().Click();  // no NIP: the box says so
    view_->cancel().Click();
  });
  EXPECT_FALSE(window.ShowModal(0).confirmed);
  EXPECT_EQ(owner, GTK_WINDOW(view_->form().widget()));
}

}  // namespace
}  // namespace qerlin::test
