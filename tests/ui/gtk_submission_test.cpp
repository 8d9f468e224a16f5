// A whole submission against the gateway emulator without a progress callback of the host's
// own, under a display: the session's row shows in the progress window, gets the session's
// progress and caption, and goes with the session, taking the window with it.
#include <gtest/gtest.h>

#include "e2e/submission_fixture.h"
#include "engine/window_aware.h"
#include "gtk_test_support.h"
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

}  // namespace
}  // namespace qerlin::test
