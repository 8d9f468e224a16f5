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
#include <string>
#include <thread>

#include "platform/net/http_client.h"
#include "support/test_timeouts.h"

namespace qerlin::platform {
namespace {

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

TEST_F(StopPathTest, TheWaitEndsWhenTheWorkOfOtherThreadsHasEnded) {
  const RegisteredWork mine;  // further up this stack: never waited for
  std::atomic<bool> registered{false};
  std::thread worker([&] {
    const RegisteredWork work;
    registered = true;
    while (!work.stopped()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  while (!registered) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  StopAllWork();
  WaitForWorkOfOtherThreads({});
  EXPECT_EQ(RegisteredWorkCount(), 1u);
  worker.join();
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

}  // namespace
}  // namespace qerlin::platform
