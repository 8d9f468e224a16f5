// The progress window and its rows as the engine and the user drive them, with views that record
// what the controls were told (no display).
#include "ui/progress_form.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "fake_views.h"
#include "platform/loop/event_loop.h"

namespace qerlin::test {
namespace {

using ui::GlobalProgressProc;
using ui::TMultiProgressbarForm;

void* Session(int n) { return reinterpret_cast<void*>(static_cast<uintptr_t>(0x1000 * n)); }

int RowNumber(const std::string& name) { return std::stoi(name.substr(1)); }

class ProgressFormTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::SetLoopBackend(platform::LoopBackend::Std);
    loop_ = platform::CurrentLoop();
    Drain();
  }
  void TearDown() override {
    form_.reset();
    Drain();
  }

  TMultiProgressbarForm& MakeForm() {
    state_ = std::make_shared<FakeFormState>();
    form_ = std::make_unique<TMultiProgressbarForm>(std::make_unique<FakeFormView>(state_), loop_);
    return *form_;
  }
  // Handles every posted update; the number handled.
  int Drain() {
    int handled = 0;
    while (loop_->iterate()) ++handled;
    return handled;
  }
  // One progress call as the engine makes it; the UserBreak it returns.
  static bool Report(void* session, int64_t files, int64_t file, int64_t size, int64_t position,
                     int32_t err = 0, const char16_t* text = nullptr, QBool userBreak = 0) {
    GlobalProgressProc(session, files, file, size, position, &userBreak, err, text);
    return userBreak != 0;
  }

  std::shared_ptr<platform::EventLoop> loop_;
  std::shared_ptr<FakeFormState> state_;
  std::unique_ptr<TMultiProgressbarForm> form_;
};

TEST_F(ProgressFormTest, RowsAreNamedInOrderAndTheCountGoesOnAcrossWindows) {
  TMultiProgressbarForm& form = MakeForm();
  form.NewSession(Session(1), "");
  form.NewSession(Session(2), "");
  const auto names = state_->AttachedNames();
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[0][0], 'p');
  EXPECT_EQ(RowNumber(names[1]), RowNumber(names[0]) + 1);
  EXPECT_EQ(form.SessionCount(), 2);
  EXPECT_TRUE(form.SessionExists(Session(2)));
  EXPECT_EQ(ui::MultiProgressbarFormCount(), 1);

  // The window goes with its last row; a new one continues the count.
  EXPECT_TRUE(form.RemoveSession(Session(1)));
  EXPECT_TRUE(form.RemoveSession(Session(2)));
  EXPECT_EQ(state_->AttachedNames().size(), 0u);
  form_.reset();
  EXPECT_EQ(ui::MultiProgressbarFormCount(), 0);
  MakeForm().NewSession(Session(3), "");
  EXPECT_EQ(RowNumber(state_->AttachedNames().at(0)), RowNumber(names[1]) + 1);
}

TEST_F(ProgressFormTest, OneRowUsesTheWindowsBreakButtonMoreRowsTheirOwn) {
  TMultiProgressbarForm& form = MakeForm();
  form.NewSession(Session(1), "");
  EXPECT_TRUE(state_->bottomVisible);
  EXPECT_FALSE(state_->rows[0]->breakVisible);
  EXPECT_EQ(form.Heights().clientHeight, 86);  // 44 + 1 + 41
  EXPECT_EQ(form.Heights().scrollBoxHeight, 44);

  form.NewSession(Session(2), "");
  EXPECT_FALSE(state_->bottomVisible);
  EXPECT_TRUE(state_->rows[0]->breakVisible);
  EXPECT_TRUE(state_->rows[1]->breakVisible);
  EXPECT_EQ(form.Heights().clientHeight, 89);  // 2 x 44 + 1

  form.RemoveSession(Session(1));
  EXPECT_TRUE(state_->bottomVisible);
  EXPECT_FALSE(state_->rows[1]->breakVisible);
  EXPECT_EQ(form.Heights().clientHeight, 86);
  EXPECT_FALSE(form.RemoveSession(Session(7)));  // unknown: nothing changes
  EXPECT_EQ(form.SessionCount(), 1);
}

TEST_F(ProgressFormTest, TheWindowsBreakBreaksTheSessionsShownAtThePressAtOnceAndNoLaterOne) {
  TMultiProgressbarForm& form = MakeForm();
  std::vector<void*> broken;
  form.OnSessionBreak([&](void* session) { broken.push_back(session); });
  form.NewSession(Session(1), "");
  EXPECT_FALSE(Report(Session(1), 1, 1, 10, 1));
  state_->click();  // "Przerwij"
  // The engine is told at the press, not at the session's next progress call.
  EXPECT_EQ(broken, std::vector<void*>{Session(1)});
  EXPECT_FALSE(state_->breakEnabled);
  EXPECT_FALSE(form.BreakEnabled());
  // Every later call of the broken session reports it; a session that came after the press
  // is not broken by it.
  form.NewSession(Session(2), "");
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(Report(Session(1), 1, 1, 10, 2 + i));
    EXPECT_FALSE(Report(Session(2), 1, 1, 10, 2 + i));
  }
  state_->click();  // pressed again (the button is disabled): nothing more
  EXPECT_EQ(broken, std::vector<void*>{Session(1)});
}

TEST_F(ProgressFormTest, ARowsBreakReachesEveryCallOfItsSessionOnly) {
  MakeForm();
  std::vector<void*> broken;
  form_->OnSessionBreak([&](void* session) { broken.push_back(session); });
  form_->NewSession(Session(1), "");
  form_->NewSession(Session(2), "");
  state_->rows[1]->click();
  EXPECT_FALSE(state_->rows[1]->breakEnabled);
  EXPECT_EQ(broken, std::vector<void*>{Session(2)});
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(Report(Session(2), 1, 1, 10, i));
    EXPECT_FALSE(Report(Session(1), 1, 1, 10, i));
  }
  EXPECT_FALSE(Report(Session(9), 1, 1, 10, 1));  // a session without a row: nothing happens
}

TEST_F(ProgressFormTest, ProgressIsAppliedOnlyWhenTheHostHandlesItsUpdates) {
  MakeForm();
  form_->NewSession(Session(1), "");
  FakeRowState& row = *state_->rows[0];
  Report(Session(1), 3, 2, 200, 50, 0, u"Wysyłanie pliku");
  EXPECT_EQ(row.barMax, 0);  // nothing changes on the worker's call
  EXPECT_EQ(row.caption, "-");
  EXPECT_EQ(Drain(), 2);
  EXPECT_EQ(row.barMax, 3000);
  EXPECT_EQ(row.barPosition, 1250);
  EXPECT_EQ(row.caption, "Wysyłanie pliku");
  EXPECT_FALSE(row.captionVisible);  // a step text changes the text only

  // The same text and values again post nothing; an error leaves the caption, not the bar.
  Report(Session(1), 3, 2, 200, 50, 0, u"Wysyłanie pliku");
  EXPECT_EQ(Drain(), 0);
  Report(Session(1), 3, 3, 200, 200, -5, u"Błąd");
  EXPECT_EQ(Drain(), 1);
  EXPECT_EQ(row.caption, "Wysyłanie pliku");
  EXPECT_EQ(row.barPosition, 3000);

  // Many reports before the host turns: one update each kind, with the latest values.
  for (int i = 1; i <= 50; ++i) Report(Session(1), 1, 1, 100, i, 0, i % 2 ? u"Krok A" : u"Krok B");
  EXPECT_EQ(Drain(), 2);
  EXPECT_EQ(row.barPosition, 500);
  EXPECT_EQ(row.caption, "Krok B");
}

TEST_F(ProgressFormTest, AnUpdateThatArrivesAfterItsRowIsGoneIsDropped) {
  MakeForm();
  form_->NewSession(Session(1), "");
  form_->NewSession(Session(2), "");
  Report(Session(1), 1, 1, 10, 5, 0, u"Podpisywanie");
  form_->RemoveSession(Session(1));
  EXPECT_EQ(Drain(), 2);  // handled, and nothing done: the row is gone
  form_.reset();
  Report(Session(2), 1, 1, 10, 5, 0, u"Podpisywanie");  // no window: nothing happens
  EXPECT_EQ(Drain(), 0);
}

TEST_F(ProgressFormTest, CaptionsShowAtOnceAndRelayTheRow) {
  TMultiProgressbarForm& form = MakeForm();
  form.NewSession(Session(1), "Firma A");
  FakeRowState& row = *state_->rows[0];
  // The designed "-" is waiting on a new row, so it wins over the caption asked for and changes
  // nothing: the caption stays hidden and the row keeps its designed height.
  EXPECT_FALSE(row.captionVisible);
  EXPECT_EQ(row.caption, "-");
  EXPECT_EQ(form.Rows()[0]->Height(), 44);

  EXPECT_TRUE(form.SetSessionCaption(Session(1), "Spółka z o.o."));
  EXPECT_TRUE(row.captionVisible);
  EXPECT_EQ(row.caption, "Spółka z o.o.");
  EXPECT_EQ(form.Rows()[0]->Height(), 46);  // 1 + (3 + 13 + 3 + 3 + 17 + 3) + 3
  EXPECT_EQ(form.Heights().clientHeight, 46 + 1 + 41);

  EXPECT_TRUE(form.SetSessionCaption(Session(1), ""));
  EXPECT_FALSE(row.captionVisible);
  EXPECT_FALSE(form.SetSessionCaption(Session(5), "x"));
}

TEST_F(ProgressFormTest, ACloseRequestIsRefusedWhileRowsAreShown) {
  TMultiProgressbarForm& form = MakeForm();
  EXPECT_TRUE(state_->closeQuery());
  form.NewSession(Session(1), "");
  EXPECT_FALSE(state_->closeQuery());
  form.RemoveSession(Session(1));
  EXPECT_TRUE(state_->closeQuery());
}

TEST_F(ProgressFormTest, WithoutADisplayTheWindowKeepsItsRowsAndCaptions) {
  form_ = std::make_unique<TMultiProgressbarForm>(nullptr, loop_);
  form_->NewSession(Session(1), "");
  EXPECT_FALSE(form_->Visible());
  form_->Show();
  EXPECT_TRUE(form_->Visible());
  EXPECT_TRUE(form_->SetSessionCaption(Session(1), "Firma"));
  EXPECT_EQ(form_->Rows()[0]->ShownCaption(), "Firma");
  Report(Session(1), 1, 1, 10, 5, 0, u"Podpisywanie");
  EXPECT_EQ(Drain(), 0);  // no window to post to
  form_->SetOwner(0x4200007);
  EXPECT_EQ(form_->Owner(), 0x4200007u);
}

}  // namespace
}  // namespace qerlin::test
