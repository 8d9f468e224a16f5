// GlobalProgressProc from several workers while the host adds and removes rows and handles the
// posted updates (run under ThreadSanitizer). This program links no GTK: the windows have
// recording views.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "fake_views.h"
#include "platform/loop/event_loop.h"
#include "ui/progress_form.h"

namespace qerlin::test {
namespace {

void* Session(int n) { return reinterpret_cast<void*>(static_cast<uintptr_t>(0x1000 * (n + 1))); }

// Stands for the engine's lock, held around every progress call as the engine does.
std::recursive_mutex g_engineLock;

bool Report(int session, int64_t position) {
  std::lock_guard engine(g_engineLock);
  QBool userBreak = 0;
  ui::GlobalProgressProc(Session(session), 4, 1 + position % 4, 1000, position % 1000, &userBreak,
                         0, position % 7 ? u"Wysyłanie" : u"Podpisywanie");
  return userBreak != 0;
}

class GlobalProgressThreadsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::SetLoopBackend(platform::LoopBackend::Std);
    loop_ = platform::CurrentLoop();
    state_ = std::make_shared<FakeFormState>();
    form_ =
        std::make_unique<ui::TMultiProgressbarForm>(std::make_unique<FakeFormView>(state_), loop_);
  }
  void TearDown() override {
    form_.reset();
    while (loop_->iterate()) {
    }
  }

  std::shared_ptr<platform::EventLoop> loop_;
  std::shared_ptr<FakeFormState> state_;
  std::unique_ptr<ui::TMultiProgressbarForm> form_;
};

TEST_F(GlobalProgressThreadsTest, TheProgramRunsWithoutGtk) {
  EXPECT_EQ(dlopen("libgtk-3.so.0", RTLD_LAZY | RTLD_NOLOAD), nullptr);
}

TEST_F(GlobalProgressThreadsTest, RowsComeAndGoWhileWorkersReport) {
  constexpr int kWorkers = 4;
  constexpr int kSessionsPerWorker = 3;
  std::atomic<bool> stop{false};
  std::vector<std::thread> workers;
  for (int w = 0; w < kWorkers; ++w) {
    workers.emplace_back([w, &stop] {
      for (int64_t i = 0; !stop; ++i) Report(w * kSessionsPerWorker + i % kSessionsPerWorker, i);
      // The last report of each session, after the host's last change of rows.
      for (int s = 0; s < kSessionsPerWorker; ++s) Report(w * kSessionsPerWorker + s, 3999);
    });
  }
  // The host: rows of every session opened and closed again and again, updates handled between.
  for (int round = 0; round < 40; ++round) {
    for (int s = 0; s < kWorkers * kSessionsPerWorker; ++s) {
      if ((s + round) % 3 == 0) form_->RemoveSession(Session(s));
      else if (!form_->SessionExists(Session(s))) form_->NewSession(Session(s), "");
      loop_->iterate();
    }
    if (round == 20) form_->SetSessionCaption(Session(1), "Firma");
  }
  stop = true;
  for (auto& t : workers) t.join();
  while (loop_->iterate()) {
  }
  // Every shown row shows what its session reported last: document 4 of 4, 999 of 1000.
  ASSERT_GT(form_->SessionCount(), 0);
  for (const auto& row : form_->Rows()) {
    const ui::BarValues bar = row->ShownBar();
    EXPECT_EQ(bar.max, 4000) << row->Name();
    EXPECT_EQ(bar.position, 3999) << row->Name();
  }
}

TEST_F(GlobalProgressThreadsTest, TheWindowsBreakReachesTheShownSessionsOfManyWorkersOnly) {
  constexpr int kWorkers = 6;
  constexpr int kShown = 4;  // the last two rows come after the press
  for (int s = 0; s < kShown; ++s) form_->NewSession(Session(s), "");
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  std::atomic<int> brokenWorkers{0};
  std::atomic<int> wronglyBroken{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < kWorkers; ++w) {
    workers.emplace_back([&, w] {
      ++ready;
      while (!go) std::this_thread::yield();
      bool broken = false;
      for (int i = 0; i < 200; ++i) broken = Report(w, i) || broken;
      if (broken && w < kShown) ++brokenWorkers;
      if (broken && w >= kShown) ++wronglyBroken;
    });
  }
  while (ready < kWorkers) std::this_thread::yield();
  state_->click();  // the window's "Przerwij" while the workers start reporting
  for (int s = kShown; s < kWorkers; ++s) form_->NewSession(Session(s), "");
  go = true;
  for (int i = 0; i < 100; ++i) loop_->iterate();
  for (auto& t : workers) t.join();
  EXPECT_EQ(brokenWorkers, kShown);
  EXPECT_EQ(wronglyBroken, 0);
}

}  // namespace
}  // namespace qerlin::test
