// The progress window on GTK under a display: rows by name, break buttons, a refused close
// request, and worker progress that reaches the controls only through the host's loop.
#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "gtk_test_support.h"
#include "platform/loop/event_loop.h"
#include "ui/gtk/gtk_progress_views.h"
#include "ui/gtk/gtk_windows.h"
#include "ui/progress_form.h"

namespace qerlin::test {
namespace {

using ui::gtk::GtkFormView;
using ui::gtk::GtkRowView;

void* Session(int n) { return reinterpret_cast<void*>(static_cast<uintptr_t>(0x1000 * n)); }

// One progress call on a worker thread, as the engine makes it; the UserBreak it returns.
bool ReportFromWorker(void* session, int64_t files, int64_t file, int64_t size, int64_t position,
                      const char16_t* text) {
  QBool userBreak = 0;
  std::thread worker(
      [&] { ui::GlobalProgressProc(session, files, file, size, position, &userBreak, 0, text); });
  worker.join();
  return userBreak != 0;
}

class GtkProgressTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QERLIN_REQUIRE_DISPLAY();
    platform::SetLoopBackend(platform::LoopBackend::GLib);
    MakeWindow();
  }
  void MakeWindow() {
    window_.reset();
    window_ = ui::gtk::MakeGtkWindowFactory()->MakeProgressWindow();
    form_ = dynamic_cast<ui::TMultiProgressbarForm*>(window_.get());
    ASSERT_NE(form_, nullptr);
    view_ = dynamic_cast<GtkFormView*>(form_->View());
    ASSERT_NE(view_, nullptr) << "the window has no GTK controls";
  }
  void TearDown() override {
    window_.reset();
    Settle();
  }

  GtkRowView& Row(size_t index) {
    return static_cast<GtkRowView&>(*form_->Rows().at(index)->View());
  }

  std::unique_ptr<ui::ProgressWindow> window_;
  ui::TMultiProgressbarForm* form_ = nullptr;
  GtkFormView* view_ = nullptr;
};

TEST_F(GtkProgressTest, RowsAppearByNameWithTheirBreakButtonsWhenTwoSessionsRun) {
  EXPECT_EQ(view_->form().Caption(), "Postęp działania:");
  EXPECT_FALSE(gtk_window_get_deletable(GTK_WINDOW(view_->form().widget())));
  form_->NewSession(Session(1), "");
  form_->Show();
  const std::vector<std::string> one = view_->scrollBox().ChildNames();
  ASSERT_EQ(one.size(), 1u);
  const int first = std::stoi(one[0].substr(1));
  EXPECT_EQ(one[0], "p" + std::to_string(first));
  EXPECT_FALSE(Row(0).breakButton().Visible());
  EXPECT_TRUE(view_->bottom().Visible());
  EXPECT_EQ(view_->breakButton().Caption(), "Przerwij");
  EXPECT_EQ(view_->form().client().Height(), 86);  // 44 + 1 + 41

  form_->NewSession(Session(2), "");
  EXPECT_EQ(view_->scrollBox().ChildNames(),
            (std::vector<std::string>{one[0], "p" + std::to_string(first + 1)}));
  EXPECT_TRUE(Row(0).breakButton().Visible());
  EXPECT_TRUE(Row(1).breakButton().Visible());
  EXPECT_FALSE(view_->bottom().Visible());

  // The second row's button breaks the second session only, on every call.
  Row(1).breakButton().Click();
  EXPECT_FALSE(Row(1).breakButton().Enabled());
  EXPECT_TRUE(ReportFromWorker(Session(2), 1, 1, 10, 1, u"Wysyłanie"));
  EXPECT_TRUE(ReportFromWorker(Session(2), 1, 1, 10, 2, u"Wysyłanie"));
  EXPECT_FALSE(ReportFromWorker(Session(1), 1, 1, 10, 2, u"Wysyłanie"));

  form_->RemoveSession(Session(1));
  EXPECT_EQ(view_->scrollBox().ChildNames().size(), 1u);
  EXPECT_FALSE(Row(0).breakButton().Visible());
  EXPECT_TRUE(view_->bottom().Visible());
}

TEST_F(GtkProgressTest, ACloseRequestIsRefusedWhileRowsAreShown) {
  form_->NewSession(Session(1), "");
  form_->Show();
  ASSERT_TRUE(TurnUntil([&] { return gtk_widget_get_mapped(view_->form().widget()); }));
  gtk_window_close(GTK_WINDOW(view_->form().widget()));
  Settle();
  EXPECT_TRUE(form_->Visible());
  form_->RemoveSession(Session(1));
  gtk_window_close(GTK_WINDOW(view_->form().widget()));
  EXPECT_TRUE(TurnUntil([&] { return !form_->Visible(); }));
}

TEST_F(GtkProgressTest, WorkerProgressReachesTheControlsThroughTheHostsLoop) {
  form_->NewSession(Session(1), "");
  form_->Show();
  ReportFromWorker(Session(1), 2, 2, 100, 50, u"Wysyłanie pliku");
  GtkRowView& row = Row(0);
  EXPECT_DOUBLE_EQ(row.bar().Fraction(), 0.0);  // nothing changed on the worker's thread
  EXPECT_TRUE(TurnUntil([&] { return row.bar().Fraction() == 0.75; }));
  EXPECT_EQ(row.bar().Max(), 2000);
  EXPECT_EQ(row.caption().Text(), "Wysyłanie pliku");
  EXPECT_FALSE(row.caption().Visible());  // step texts change the text only

  // The caption set by the host shows at once and the row grows to hold it.
  EXPECT_TRUE(form_->SetSessionCaption(Session(1), "Przykładowa Spółka z o.o."));
  EXPECT_TRUE(row.caption().Visible());
  EXPECT_GT(form_->Rows()[0]->Height(), ui::kRowDesignedHeight - 10);
  EXPECT_EQ(view_->form().client().Height(), form_->Rows()[0]->Height() + 1 + 41);

  // The window's "Przerwij" breaks the shown session: every later progress call reports it.
  view_->breakButton().Click();
  EXPECT_FALSE(view_->breakButton().Enabled());
  EXPECT_TRUE(ReportFromWorker(Session(1), 2, 2, 100, 60, nullptr));
  EXPECT_TRUE(ReportFromWorker(Session(1), 2, 2, 100, 70, nullptr));
}

// A hanging submission is stopped from the keyboard: "Przerwij" has the focus when the window
// appears, so Space presses it, and Escape does what it does. Escape presses nothing that cannot
// be pressed: the hidden "Przerwij" of a window with a button in each row.
TEST_F(GtkProgressTest, PrzerwijHasTheFocusAndSpaceOrEscapeBreaks) {
  for (const guint key : {GDK_KEY_space, GDK_KEY_Escape}) {
    SCOPED_TRACE(gdk_keyval_name(key));
    MakeWindow();
    form_->NewSession(Session(1), "");
    form_->Show();
    GtkWidget* window = view_->form().widget();
    ASSERT_TRUE(TurnUntil([&] { return gtk_widget_get_mapped(window); }));
    EXPECT_EQ(gtk_window_get_focus(GTK_WINDOW(window)), view_->breakButton().widget());
    ASSERT_TRUE(SendKey(window, key));
    EXPECT_TRUE(TurnUntil([&] { return !view_->breakButton().Enabled(); }));
    EXPECT_TRUE(ReportFromWorker(Session(1), 1, 1, 10, 1, u"Wysyłanie"));
    form_->RemoveSession(Session(1));
  }

  MakeWindow();
  form_->NewSession(Session(1), "");
  form_->NewSession(Session(2), "");
  form_->Show();
  GtkWidget* window = view_->form().widget();
  ASSERT_TRUE(TurnUntil([&] { return gtk_widget_get_mapped(window); }));
  ASSERT_TRUE(SendKey(window, GDK_KEY_Escape));
  EXPECT_FALSE(ReportFromWorker(Session(1), 1, 1, 10, 1, u"Wysyłanie"));
  EXPECT_FALSE(ReportFromWorker(Session(2), 1, 1, 10, 1, u"Wysyłanie"));
  form_->RemoveSession(Session(1));
  form_->RemoveSession(Session(2));
}

TEST_F(GtkProgressTest, UpdatesPostedForAWindowThatIsGoneAreDropped) {
  form_->NewSession(Session(1), "");
  ReportFromWorker(Session(1), 1, 1, 10, 5, u"Podpisywanie");
  window_.reset();  // the updates are still queued on the host's loop
  Settle();
  EXPECT_EQ(FindToplevel("MultiProgressbarForm"), nullptr);
}

}  // namespace
}  // namespace qerlin::test
