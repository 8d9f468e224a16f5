// The message pump, run once per backend: the build compiles this file twice, with
// QERLIN_TEST_LOOP_BACKEND set to Std (also run under ThreadSanitizer) or to GLib.
#include "platform/loop/event_loop.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/loop/message_box.h"
#include "support/loop_turns.h"
#include "support/test_timeouts.h"

namespace qerlin::platform {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Generous bound for waits that should end much sooner; reaching it fails the test instead of
// hanging it.
const std::chrono::milliseconds kPatience = qerlin::test::Scaled(20s);

using test::TurnUntil;

// Turns `loop` for `span`, counting the turns that handled something.
int TurnFor(EventLoop& loop, std::chrono::milliseconds span) {
  int handled = 0;
  const auto end = Clock::now() + span;
  while (Clock::now() < end) {
    if (loop.iterateBlocking(2ms)) ++handled;
  }
  return handled;
}

void Drain(EventLoop& loop) {
  while (loop.iterate()) {
  }
}

class LoopTest : public testing::TestWithParam<LoopBackend> {
 protected:
  void SetUp() override {
    SetLoopBackend(GetParam());
    loop_ = CurrentLoop();
    Drain(*loop_);
  }
  void TearDown() override {
    SetHostLoop(nullptr);
    SetMessageBoxService(nullptr);
    TakeRecordedMessageBoxes();
    Drain(*loop_);
  }
  EventLoop& loop() { return *loop_; }

  std::shared_ptr<EventLoop> loop_;
};

TEST_P(LoopTest, PostedWorkRunsOnlyWhenTheOwnerTurnsAndOnlyOnItsThread) {
  std::atomic<int> runs{0};
  std::thread::id ranOn;
  std::thread poster([&] {
    loop_->post([&] {
      ranOn = std::this_thread::get_id();
      ++runs;
    });
  });
  poster.join();
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(runs, 0) << "work ran although nobody turned the loop";

  // Another thread turning this loop handles nothing of it.
  std::thread stranger([&] {
    EXPECT_FALSE(loop_->isLoopThread());
    EXPECT_FALSE(loop_->iterate());
    EXPECT_FALSE(loop_->iterateBlocking(20ms));
  });
  stranger.join();
  EXPECT_EQ(runs, 0) << "work ran on a thread that does not own the loop";

  EXPECT_TRUE(loop().isLoopThread());
  EXPECT_TRUE(loop().iterate());
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(ranOn, std::this_thread::get_id());
}

TEST_P(LoopTest, EachTurnRunsOnePostedClosureInOrder) {
  std::vector<int> order;
  for (int i = 1; i <= 3; ++i) loop().post([&order, i] { order.push_back(i); });
  for (size_t turn = 1; turn <= 3; ++turn) {
    EXPECT_TRUE(loop().iterate());
    EXPECT_EQ(order.size(), turn);
  }
  EXPECT_FALSE(loop().iterate());
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST_P(LoopTest, WorkThatWaitsTurnsTheLoopAgainAndSeesLaterWork) {
  bool innerRan = false;
  bool innerRanInsideOuter = false;
  loop().post([&] {
    loop().post([&] { innerRan = true; });
    innerRanInsideOuter = TurnUntil(loop(), [&] { return innerRan; });
  });
  EXPECT_TRUE(loop().iterate());
  EXPECT_TRUE(innerRanInsideOuter);
}

TEST_P(LoopTest, AThrowingClosureStopsInTheLoop) {
  bool next = false;
  loop().post([] { throw std::runtime_error("deliberate"); });
  loop().post([&] { next = true; });
  EXPECT_NO_THROW(EXPECT_TRUE(loop().iterate()));
  EXPECT_TRUE(loop().iterate());
  EXPECT_TRUE(next);
}

TEST_P(LoopTest, AWorkerWithItsOwnLoopNeverRunsHostWorkOrTimers) {
  SetHostLoop(loop_);
  std::atomic<int> hostWork{0};
  std::atomic<int> hostTicks{0};
  auto hostTimer = loop().createTimer(1ms, [&] { ++hostTicks; });
  hostTimer->start();
  for (int i = 0; i < 5; ++i) loop().post([&] { ++hostWork; });

  std::atomic<bool> workerRanOwnWork{false};
  std::atomic<int> workerTurnsHandled{0};
  std::thread worker([&] {
    ThreadLoopScope scope;
    EXPECT_EQ(CurrentLoop().get(), &scope.loop());
    EXPECT_NE(CurrentLoop(), HostLoop());
    EXPECT_TRUE(scope.loop().isLoopThread());
    scope.loop().post([&] { workerRanOwnWork = true; });
    HostLoop()->post([&] { ++hostWork; });
    workerTurnsHandled = TurnFor(scope.loop(), 60ms);
  });
  worker.join();

  EXPECT_TRUE(workerRanOwnWork);
  EXPECT_EQ(workerTurnsHandled, 1) << "the worker's turns handled more than its own work";
  EXPECT_EQ(hostWork, 0);
  EXPECT_EQ(hostTicks, 0);

  // The host's own turns run all of it.
  EXPECT_TRUE(TurnUntil(loop(), [&] { return hostWork == 6 && hostTicks > 0; }));
}

TEST_P(LoopTest, AWorkerWithoutItsOwnLoopStillNeverRunsHostWork) {
  SetHostLoop(loop_);
  std::atomic<int> hostWork{0};
  loop().post([&] { ++hostWork; });
  std::thread worker([&] {
    auto own = CurrentLoop();
    EXPECT_NE(own, HostLoop());
    TurnFor(*own, 30ms);
  });
  worker.join();
  EXPECT_EQ(hostWork, 0);
  EXPECT_TRUE(loop().iterate());
  EXPECT_EQ(hostWork, 1);
}

TEST_P(LoopTest, TimerTicksOnlyWhileTheOwnerTurnsAndNotAfterStop) {
  int ticks = 0;
  std::thread::id tickedOn;
  auto timer = loop().createTimer(2ms, [&] {
    ++ticks;
    tickedOn = std::this_thread::get_id();
  });
  TurnFor(loop(), 20ms);
  EXPECT_EQ(ticks, 0) << "a timer ticked before it was started";

  timer->start();
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(ticks, 0) << "a timer ticked although nobody turned the loop";

  ASSERT_TRUE(TurnUntil(loop(), [&] { return ticks >= 3; }));
  EXPECT_EQ(tickedOn, std::this_thread::get_id());

  timer->stop();
  const int stoppedAt = ticks;
  TurnFor(loop(), 30ms);
  EXPECT_EQ(ticks, stoppedAt);

  timer->start();
  EXPECT_TRUE(TurnUntil(loop(), [&] { return ticks > stoppedAt; }));
}

TEST_P(LoopTest, TimerStoppedFromAnotherThreadTicksNoMore) {
  std::atomic<int> ticks{0};
  auto timer = loop().createTimer(1ms, [&] { ++ticks; });
  timer->start();
  ASSERT_TRUE(TurnUntil(loop(), [&] { return ticks >= 1; }));
  std::thread([&] { timer->stop(); }).join();
  const int stoppedAt = ticks;
  TurnFor(loop(), 30ms);
  EXPECT_EQ(ticks, stoppedAt);

  // Started from another thread, it ticks on the owner's.
  std::thread([&] { timer->start(); }).join();
  EXPECT_TRUE(TurnUntil(loop(), [&] { return ticks > stoppedAt; }));
}

TEST_P(LoopTest, ATimerMayDestroyItselfInItsTick) {
  int ticks = 0;
  std::unique_ptr<LoopTimer> timer;
  auto witness = std::make_shared<int>(0);
  timer = loop().createTimer(1ms, [&, witness] {
    ++ticks;
    timer.reset();  // as a session's tick frees the session that owns the timer
  });
  std::weak_ptr<int> watch = witness;
  witness.reset();
  timer->start();
  ASSERT_TRUE(TurnUntil(loop(), [&] { return ticks == 1; }));
  TurnFor(loop(), 20ms);
  EXPECT_EQ(ticks, 1);
  EXPECT_TRUE(watch.expired()) << "the tick's captures outlived the timer";
}

TEST_P(LoopTest, IterateBlockingWakesForWorkPostedFromAnotherThread) {
  bool ran = false;
  auto poster = std::async(std::launch::async, [&] {
    std::this_thread::sleep_for(30ms);
    loop_->post([&] { ran = true; });
  });
  const auto start = Clock::now();
  bool handled = false;
  while (!ran && Clock::now() - start < kPatience) handled = loop().iterateBlocking(kPatience);
  poster.get();
  EXPECT_TRUE(ran);
  EXPECT_TRUE(handled);
  EXPECT_LT(Clock::now() - start, kPatience / 2) << "the turn waited for its bound, not the work";
}

TEST_P(LoopTest, IterateBlockingEndsAtItsBoundOrAtAWakeUp) {
  auto start = Clock::now();
  EXPECT_FALSE(loop().iterateBlocking(50ms));
  EXPECT_GE(Clock::now() - start, 45ms);

  auto waker = std::async(std::launch::async, [&] {
    std::this_thread::sleep_for(30ms);
    loop_->wakeUp();
  });
  start = Clock::now();
  EXPECT_FALSE(loop().iterateBlocking(kPatience));
  waker.get();
  EXPECT_LT(Clock::now() - start, kPatience / 2);

  // A wake-up that comes first ends the next blocking turn.
  loop().wakeUp();
  start = Clock::now();
  EXPECT_FALSE(loop().iterateBlocking(kPatience));
  EXPECT_LT(Clock::now() - start, kPatience / 2);
}

TEST_P(LoopTest, HostLoopIsSharedWithWorkersAndForgottenWithItsLoop) {
  EXPECT_EQ(HostLoop(), nullptr);
  SetHostLoop(loop_);
  std::shared_ptr<EventLoop> seen;
  std::thread([&] { seen = HostLoop(); }).join();
  EXPECT_EQ(seen, loop_);

  // The host's record does not keep a loop alive.
  std::thread([] {
    ThreadLoopScope scope;
    SetHostLoop(CurrentLoop());
  }).join();
  EXPECT_EQ(HostLoop(), nullptr);

  SetHostLoop(nullptr);
  EXPECT_EQ(HostLoop(), nullptr);
}

TEST_P(LoopTest, WorkQueuedForAGoneLoopNeverRunsAndIsReleased) {
  std::promise<std::weak_ptr<EventLoop>> published;
  std::promise<void> posted;
  std::atomic<bool> ran{false};
  auto witness = std::make_shared<int>(0);
  std::weak_ptr<int> watch = witness;
  std::thread worker([&] {
    {
      ThreadLoopScope scope;
      published.set_value(CurrentLoop());
      posted.get_future().wait();
    }
    // The scope is over: a new loop on this thread must not inherit the old one's work.
    auto after = CurrentLoop();
    TurnFor(*after, 20ms);
  });
  std::weak_ptr<EventLoop> target = published.get_future().get();
  if (auto loop = target.lock()) loop->post([&ran, witness] { ran = true; });
  witness.reset();
  posted.set_value();
  worker.join();
  EXPECT_FALSE(ran);
  EXPECT_TRUE(target.expired());
  EXPECT_TRUE(watch.expired()) << "dropped work kept its captures";
}

TEST_P(LoopTest, ATimerMayOutliveItsLoop) {
  std::thread([] {
    std::unique_ptr<LoopTimer> timer;
    {
      ThreadLoopScope scope;
      timer = scope.loop().createTimer(1ms, [] {});
      timer->start();
    }
    timer->stop();
    timer->start();
    timer.reset();
  }).join();
}

TEST_P(LoopTest, NestedScopesRestoreTheOuterLoop) {
  std::thread([] {
    ThreadLoopScope outer;
    EventLoop* outerLoop = &outer.loop();
    {
      ThreadLoopScope inner;
      EXPECT_EQ(CurrentLoop().get(), &inner.loop());
      EXPECT_NE(&inner.loop(), outerLoop);
    }
    EXPECT_EQ(CurrentLoop().get(), outerLoop);
  }).join();
}

// ---- message boxes

// A window backend that records where and what it was asked to show.
class RecordingBoxes : public MessageBoxService {
 public:
  void show(const MessageBoxRecord& box) override {
    std::lock_guard guard(mutex_);
    shown_.push_back(box);
    threads_.push_back(std::this_thread::get_id());
  }
  std::vector<MessageBoxRecord> shown() {
    std::lock_guard guard(mutex_);
    return shown_;
  }
  std::vector<std::thread::id> threads() {
    std::lock_guard guard(mutex_);
    return threads_;
  }

 private:
  std::mutex mutex_;
  std::vector<MessageBoxRecord> shown_;
  std::vector<std::thread::id> threads_;
};

TEST_P(LoopTest, HeadlessBoxesAreRecordedForTests) {
  ShowMessageBox({"Błąd podpisu", "UWAGA!", MessageBoxIcon::Error});
  ShowMessageBox({"Gotowe", "Informacja", MessageBoxIcon::Information});
  auto boxes = TakeRecordedMessageBoxes();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].text, "Błąd podpisu");
  EXPECT_EQ(boxes[0].caption, "UWAGA!");
  EXPECT_EQ(boxes[0].icon, MessageBoxIcon::Error);
  EXPECT_EQ(boxes[1].icon, MessageBoxIcon::Information);
  EXPECT_TRUE(TakeRecordedMessageBoxes().empty());
}

// A host that runs for months without a display shows boxes all the time (every TLS refusal,
// every receipt printed): only the newest are kept.
TEST_P(LoopTest, OnlyTheNewestHeadlessBoxesAreKept) {
  const size_t shown = kMaxRecordedMessageBoxes + 50;
  for (size_t i = 0; i < shown; ++i)
    ShowHeadlessMessageBox({"box " + std::to_string(i), "", MessageBoxIcon::None});
  auto boxes = TakeRecordedMessageBoxes();
  ASSERT_EQ(boxes.size(), kMaxRecordedMessageBoxes);
  EXPECT_EQ(boxes.front().text, "box 50");
  EXPECT_EQ(boxes.back().text, "box " + std::to_string(shown - 1));
}

TEST_P(LoopTest, ABoxFromAWorkerIsShownOnTheHostThreadWithoutWaiting) {
  auto windows = std::make_shared<RecordingBoxes>();
  SetMessageBoxService(windows);
  SetHostLoop(loop_);
  // The host does not turn its loop while the worker asks: a worker that waited would hang.
  auto worker = std::async(std::launch::async, [] {
    ThreadLoopScope scope;
    PostMessageBoxToHost({"Serwer odrzucił certyfikat", "Błąd", MessageBoxIcon::Warning});
  });
  ASSERT_EQ(worker.wait_for(kPatience), std::future_status::ready) << "the worker waited";
  worker.get();
  EXPECT_TRUE(windows->shown().empty()) << "shown before the host turned its loop";

  ASSERT_TRUE(TurnUntil(loop(), [&] { return !windows->shown().empty(); }));
  ASSERT_EQ(windows->shown().size(), 1u);
  EXPECT_EQ(windows->shown()[0].text, "Serwer odrzucił certyfikat");
  EXPECT_EQ(windows->shown()[0].icon, MessageBoxIcon::Warning);
  EXPECT_EQ(windows->threads()[0], std::this_thread::get_id());
}

TEST_P(LoopTest, ABoxPostedToAHostWhoseWindowsWentIsDropped) {
  auto windows = std::make_shared<RecordingBoxes>();
  SetMessageBoxService(windows);
  SetHostLoop(loop_);
  std::thread([] { PostMessageBoxToHost({"tekst", "tytuł", MessageBoxIcon::None}); }).join();
  std::weak_ptr<RecordingBoxes> watch = windows;
  windows.reset();
  SetMessageBoxService(nullptr);
  EXPECT_TRUE(watch.expired()) << "the posted box kept the window backend alive";
  Drain(loop());
  EXPECT_TRUE(TakeRecordedMessageBoxes().empty());
}

TEST_P(LoopTest, WithoutWindowsABoxFromAWorkerGoesToTheHeadlessSinkAtOnce) {
  std::thread([] {
    ThreadLoopScope scope;
    PostMessageBoxToHost({"Brak połączenia", "Błąd", MessageBoxIcon::Error});
  }).join();
  auto boxes = TakeRecordedMessageBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].caption, "Błąd");
}

#if defined(QERLIN_TEST_LOOP_BACKEND_GLIB)
// What the GLib backend promises beyond the interface: a private loop is the thread-default
// context for exactly the scope's lifetime, and the host's loop is the global default context.
TEST_P(LoopTest, APrivateGlibLoopIsTheThreadDefaultContextForTheScope) {
  std::thread([] {
    EXPECT_EQ(g_main_context_get_thread_default(), nullptr);
    {
      ThreadLoopScope scope;
      GMainContext* pushed = g_main_context_get_thread_default();
      EXPECT_NE(pushed, nullptr);
      EXPECT_NE(pushed, g_main_context_default());
    }
    EXPECT_EQ(g_main_context_get_thread_default(), nullptr);
  }).join();
}

TEST_P(LoopTest, ALoopLetGoInsideItsOwnWorkFinishesTheTurnSafely) {
  std::thread([] {
    GMainContext* hostContext = g_main_context_new();
    g_main_context_push_thread_default(hostContext);
    std::weak_ptr<EventLoop> watch = CurrentLoop();
    EventLoop* loop = watch.lock().get();  // held only by the thread's own list now
    bool ran = false;
    loop->post([&] {
      // The host turns another context for a while; the first loop, idle and unheld, goes.
      GMainContext* other = g_main_context_new();
      g_main_context_push_thread_default(other);
      EXPECT_NE(CurrentLoop().get(), loop);
      EXPECT_TRUE(watch.expired()) << "the loop should be gone while its work still runs";
      g_main_context_pop_thread_default(other);
      g_main_context_unref(other);
      ran = true;
    });
    EXPECT_TRUE(loop->iterate());
    EXPECT_TRUE(ran);
    EXPECT_NE(CurrentLoop().get(), nullptr);
    g_main_context_pop_thread_default(hostContext);
    g_main_context_unref(hostContext);
  }).join();
}

TEST_P(LoopTest, TheHostLoopTurnsTheDefaultContext) {
  bool idleRan = false;
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer flag) -> gboolean {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &idleRan, nullptr);
  EXPECT_TRUE(TurnUntil(loop(), [&] { return idleRan; }));
}
#endif

std::string BackendName(const testing::TestParamInfo<LoopBackend>& info) {
  return info.param == LoopBackend::Std ? "Std" : "GLib";
}

}  // namespace

// How gtest prints the parameter in test listings.
void PrintTo(LoopBackend backend, std::ostream* out) {
  *out << (backend == LoopBackend::Std ? "Std" : "GLib");
}

namespace {

INSTANTIATE_TEST_SUITE_P(Backend, LoopTest, testing::Values(LoopBackend::QERLIN_TEST_LOOP_BACKEND),
                         BackendName);

}  // namespace
}  // namespace qerlin::platform
