// Requests that run beside other threads: a status question cancelled from another thread, and
// requests that go on while another thread holds EngineLock.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "credentials/engine_lock.h"
#include "credentials/last_error.h"
#include "emulator_session.h"
#include "platform/loop/event_loop.h"
#include "settings/proxy_params.h"
#include "settings/settings_hook.h"
#include "support/digest_proxy.h"
#include "support/test_timeouts.h"

namespace qerlin::gateway {
namespace {

using Json = nlohmann::ordered_json;

class ConcurrentRequests : public ::testing::Test {
 protected:
  void SetUp() override {
    QERLIN_REQUIRE_SHARED_DATA("jpk_vat_api/initupload.xsd");
    platform::SetLoopBackend(platform::LoopBackend::Std);
    session_ = std::make_unique<EmulatorSession>();
  }

  HandMadeSubmission submission() {
    HandMadeSubmissionOptions options;
    options.gatewayCertificatePem = emulator().gatewayKeyCertificatePem();
    options.authData = "<DaneAutoryzujace/>";
    return MakeHandMadeSubmission(options);
  }

  GatewayEmulator& emulator() { return session_->emulator(); }
  std::unique_ptr<EmulatorSession> session_;
};

TEST_F(ConcurrentRequests, ACancelledStatusQuestionEndsAtOnceWithZero) {
  emulator().setScenario("status-slow");
  std::atomic<bool> cancel{false};
  GatewayCall call{.testMode = true, .cancel = &cancel};
  // Cancel once the question has reached the gateway (its answer is slow on purpose).
  std::thread canceller([&] {
    EXPECT_TRUE(test::EventuallyTrue([&] { return !emulator().requests().empty(); },
                                     std::chrono::seconds(30)))
        << "the question never reached the gateway";
    cancel = true;
  });
  TOutputRec output;
  EXPECT_EQ(GetStatus(call, output, "0000"), 0);
  canceller.join();
  EXPECT_EQ(output.FStatus, 0);
  EXPECT_FALSE(emulator().requests().empty());

  // Cancelled before it starts: no request at all.
  emulator().clearRequests();
  EXPECT_EQ(GetStatus(call, output, "0000"), 0);
  EXPECT_TRUE(emulator().requests().empty());
}

TEST_F(ConcurrentRequests, NoRequestWaitsForEngineLock) {
  // Held as a progress callback of another session, or a credential setter, would hold it.
  std::unique_lock lock(EngineLock());
  HandMadeSubmission upload = submission();
  auto post = std::async(std::launch::async, [&] {
    std::optional<Json> answer;
    std::string errMsg;
    return SendXML(GatewayCall{.testMode = true}, upload.header, answer, errMsg);
  });
  auto finish = std::async(std::launch::async, [] {
    std::string errMsg;
    return FinishUpload(GatewayCall{.testMode = true}, "0000", {}, errMsg);
  });
  auto status = std::async(std::launch::async, [] {
    TOutputRec output;
    return GetStatus(GatewayCall{.testMode = true}, output, "0000");
  });
  for (auto* request : {&post, &finish, &status})
    ASSERT_EQ(request->wait_for(test::Scaled(std::chrono::seconds(30))), std::future_status::ready);
  EXPECT_EQ(post.get(), 200);
  EXPECT_NE(finish.get(), -6);  // answered by the gateway, whatever it said
  EXPECT_EQ(status.get(), 400);
}

// Threads that meet a proxy at the same time all ask it without credentials first and get
// through in what its 407 named: a proxy that wants Digest never hears Basic; one that asks for
// Basic alone gets it, and from the second round on at once (no thread is refused again).
TEST_F(ConcurrentRequests, ThreadsSendNoCredentialsBeforeTheProxyNamedItsScheme) {
  for (const bool basicOnly : {false, true}) {
    SCOPED_TRACE(basicOnly ? "Basic alone" : "Digest");
    test::DigestProxy proxy({.user = "ewa", .password = "Ewa-PW-123", .basicOnly = basicOnly});
    SetProxyParams(true, "ewa", "Ewa-PW-123", "127.0.0.1", proxy.port());
    constexpr int kThreads = 4;
    auto status = [] {
      TOutputRec output;
      return GetStatus(GatewayCall{.testMode = true}, output, "0000");
    };
    std::vector<std::future<int>> answers;
    for (int i = 0; i < kThreads; ++i) answers.push_back(std::async(std::launch::async, status));
    for (std::future<int>& answer : answers) EXPECT_EQ(answer.get(), 400);  // the gateway's
    const std::vector<test::DigestProxy::Request> first = proxy.requests();
    // Each thread's first tunnel carried no credentials (a later thread may have found the
    // scheme already known).
    const int refusedBefore = proxy.answered(407);
    EXPECT_GE(refusedBefore, 1);
    EXPECT_LE(refusedBefore, kThreads);
    for (const test::DigestProxy::Request& request : first) {
      if (request.answer == 407) {
        EXPECT_EQ(request.authorizationScheme(), "");
      }
    }
    for (int i = 0; i < kThreads; ++i) answers[i] = std::async(std::launch::async, status);
    for (std::future<int>& answer : answers) EXPECT_EQ(answer.get(), 400);
    EXPECT_EQ(proxy.answered(200), 2 * kThreads);
    if (basicOnly) {
      EXPECT_EQ(proxy.answered(407), refusedBefore);
      EXPECT_EQ(proxy.withScheme("Basic"), 2 * kThreads);
    } else {
      EXPECT_EQ(proxy.withScheme("Basic"), 0);
    }
    SetProxyParams(true, "", "", "", 0);
  }
}

}  // namespace
}  // namespace qerlin::gateway
