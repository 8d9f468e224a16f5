// The one stop path: a stop reaches every registered work (also one that registers while the
// path is closed) and the requests of its thread, a work's own flag stops it alone, and the
// wait covers the work of other threads only.
#include "platform/loop/stop_path.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "platform/net/http_client.h"
#include "support/test_timeouts.h"

namespace qerlin::platform {
namespace {

using namespace std::chrono_literals;

class StopPathTest : public ::testing::Test {
 protected:
  void TearDown() override { OpenStopPath(); }
};

TEST_F(StopPathTest, AStopReachesEveryWorkAndWorkThatRegistersWhileClosed) {
  std::atomic<bool> ownStop{false};
  std::atomic<int> told{0};
  {
    const RegisteredWork outer;
    const RegisteredWork inner(&ownStop, [&] { ++told; });
    EXPECT_FALSE(CurrentWorkStopped());
    ownStop = true;
    EXPECT_TRUE(CurrentWorkStopped()) << "a break stops its own work";
    EXPECT_FALSE(outer.stopped());
    ownStop = false;
    StopAllWork();
    EXPECT_TRUE(outer.stopped());
    EXPECT_TRUE(inner.stopped());
    EXPECT_EQ(told, 1);
    const RegisteredWork late;
    EXPECT_TRUE(late.stopped()) << "the path is closed until the next load";
  }
  EXPECT_FALSE(CurrentWorkStopped()) << "outside every work nothing is stopped";
  OpenStopPath();
  const RegisteredWork fresh;
  EXPECT_FALSE(fresh.stopped());
}

// A session's transfer ends cancelled as soon as its requests see the stop; by then the session
// must know it is being stopped, or it reports the cancelled step to its host as a failure.
TEST_F(StopPathTest, AWorksOwnStopHandlerHasRunWhenItsRequestsSeeTheStop) {
  std::atomic<bool> handled{false};
  std::atomic<bool> handledWhenSeen{false};
  std::atomic<bool> running{false};
  WorkThread worker;
  ASSERT_TRUE(worker.start(
      nullptr,
      [&] {
        std::this_thread::sleep_for(50ms);  // a handler that takes its time
        handled = true;
      },
      [&] {
        running = true;
        const auto end = std::chrono::steady_clock::now() + test::Scaled(30s);
        while (!CurrentWorkStopped() && std::chrono::steady_clock::now() < end)
          std::this_thread::yield();
        handledWhenSeen = handled.load();
      }));
  while (!running) std::this_thread::yield();
  StopAllWork();
  ASSERT_TRUE(worker.join(std::chrono::steady_clock::now() + test::Scaled(30s), {}));
  EXPECT_TRUE(handledWhenSeen);
}

TEST_F(StopPathTest, TheWaitEndsWhenTheWorkOfOtherThreadsHasEnded) {
  const RegisteredWork mine;  // further up this stack: never waited for
  std::atomic<bool> registered{false};
  std::atomic<bool> sawTheStop{false};
  std::thread worker([&] {
    const RegisteredWork work;
    registered = true;
    sawTheStop = test::EventuallyTrue([&] { return work.stopped(); }, 10s);
  });
  EXPECT_TRUE(test::EventuallyTrue([&] { return registered.load(); }, 10s));
  StopAllWork();
  EXPECT_TRUE(WaitForWorkOfOtherThreads({}));
  EXPECT_EQ(RegisteredWorkCount(), 1u);
  worker.join();
  EXPECT_TRUE(sawTheStop) << "the stop reaches the work of another thread";
}

// A work that ignores its stop is a fault: the wait (turning the caller's loop or not) reports
// it and gives up at its bound instead of holding FinalizeDLL or the exit for ever, and waits
// for it again next time.
TEST_F(StopPathTest, TheWaitGivesUpOnWorkThatDoesNotEndAndSaysSo) {
  std::atomic<bool> registered{false};
  std::atomic<bool> letGo{false};
  std::thread stuck([&] {
    const RegisteredWork work;
    registered = true;
    test::EventuallyTrue([&] { return letGo.load(); }, 60s);
  });
  EXPECT_TRUE(test::EventuallyTrue([&] { return registered.load(); }, 10s));
  StopAllWork();
  for (const bool turning : {false, true}) {
    SCOPED_TRACE(turning ? "turning the loop" : "blocked");
    int turns = 0;
    std::function<void()> turn;
    if (turning)
      turn = [&] {
        ++turns;
        std::this_thread::sleep_for(1ms);
      };
    testing::internal::CaptureStderr();
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(WaitForWorkOfOtherThreads(turn, 100ms));
    const auto waited = std::chrono::steady_clock::now() - started;
    const std::string report = testing::internal::GetCapturedStderr();
    EXPECT_GE(waited, 100ms);
    EXPECT_LT(waited, test::Scaled(10s));
    EXPECT_NE(report.find("work of other threads did not end within 100 ms of the stop (1 left)"),
              std::string::npos)
        << report;
    EXPECT_EQ(turns > 0, turning);
  }
  letGo = true;
  stuck.join();
  EXPECT_TRUE(WaitForWorkOfOtherThreads({}, 100ms));
}

// A loopback port that takes connections and never answers.
class SilentPort {
 public:
  SilentPort() : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 || listen(fd_, 4) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
      ADD_FAILURE() << "no loopback port";
    port_ = ntohs(address.sin_port);
  }
  ~SilentPort() { close(fd_); }
  int port() const { return port_; }

 private:
  int fd_;
  int port_ = 0;
};

TEST_F(StopPathTest, ARequestOfAStoppedWorkEndsAtOnce) {
  SilentPort silent;
  const RegisteredWork work;
  StopAllWork();
  HttpRequest request;
  request.url = "http://127.0.0.1:" + std::to_string(silent.port()) + "/";
  const auto started = std::chrono::steady_clock::now();
  const HttpResult result = PerformHttpRequest(request);
  EXPECT_EQ(result.outcome, HttpResult::Outcome::Cancelled);
  EXPECT_LT(std::chrono::steady_clock::now() - started,
            qerlin::test::Scaled(std::chrono::seconds(1)));
}

// A work thread runs only while the path is open; its thread outlives a handle dropped while it
// runs (the path joins it), a stop reaches it through its own handler, and the wait for the
// work of other threads covers it from its start to its end.
TEST_F(StopPathTest, AWorkThreadStartsOnlyWhileThePathIsOpenAndOutlivesItsHandle) {
  std::atomic<bool> ran{false};
  std::atomic<bool> stopped{false};
  std::atomic<bool> ended{false};
  {
    WorkThread dropped;
    ASSERT_TRUE(dropped.start(
        nullptr, [&] { stopped = true; },
        [&] {
          const auto end = std::chrono::steady_clock::now() + test::Scaled(30s);
          while (!CurrentWorkStopped() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(1ms);
          ended = true;
        }));
  }  // the handle goes while its thread runs
  StopAllWork();
  EXPECT_TRUE(WaitForWorkOfOtherThreads({}));
  EXPECT_TRUE(stopped);
  EXPECT_TRUE(ended);

  WorkThread refused;
  EXPECT_FALSE(refused.start(nullptr, {}, [&] { ran = true; }));
  EXPECT_FALSE(refused.started());
  OpenStopPath();

  WorkThread joined;
  ASSERT_TRUE(joined.start(nullptr, {}, [&] { ran = true; }));
  EXPECT_TRUE(joined.join(std::chrono::steady_clock::now() + test::Scaled(30s), {}));
  EXPECT_TRUE(ran);
  EXPECT_TRUE(joined.ended());
}

// A join gives up at its deadline and leaves the thread to the path; one on the thread itself
// (a host callback that ends the module from inside the work) does not wait for itself.
TEST_F(StopPathTest, AJoinEndsAtItsDeadlineAndNeverOnItsOwnThread) {
  std::atomic<bool> release{false};
  std::atomic<bool> selfJoin{true};
  WorkThread slow;
  ASSERT_TRUE(slow.start(nullptr, {}, [&] {
    const auto end = std::chrono::steady_clock::now() + test::Scaled(30s);
    while (!release && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(1ms);
  }));
  int turns = 0;
  EXPECT_FALSE(slow.join(std::chrono::steady_clock::now() + 20ms, [&] {
    ++turns;
    std::this_thread::sleep_for(1ms);
  }));
  EXPECT_GT(turns, 0) << "the caller's loop turns while it waits";
  release = true;
  EXPECT_TRUE(slow.join(std::chrono::steady_clock::now() + test::Scaled(30s), {}));

  auto self = std::make_shared<WorkThread>();
  std::atomic<bool> started{false};
  ASSERT_TRUE(self->start(nullptr, {}, [&, self] {
    while (!started) std::this_thread::sleep_for(1ms);
    selfJoin = self->join(std::chrono::steady_clock::now() + test::Scaled(30s), {});
  }));
  started = true;
  EXPECT_TRUE(self->join(std::chrono::steady_clock::now() + test::Scaled(30s), {}));
  EXPECT_FALSE(selfJoin);
}

}  // namespace
}  // namespace qerlin::platform
