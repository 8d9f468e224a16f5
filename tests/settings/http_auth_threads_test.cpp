// Clients of CreateHTTP on many threads share the module's proxy credentials while two proxies
// ask for authentication and a prompt answers: every request must get through, and the shared
// store must stay consistent (the ThreadSanitizer run checks the hand-overs).
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "asking_proxy.h"
#include "fake_prompt.h"
#include "loopback_server.h"
#include "settings/create_http.h"
#include "settings/http_auth.h"

namespace qerlin::settings {
namespace {

TEST(SharedProxyCredentials, ClientsOnManyThreadsGetThroughTwoAskingProxies) {
  test::LoopbackServer first(test::AskingProxy);
  test::LoopbackServer second(test::AskingProxy);
  auto prompt = std::make_shared<test::FakePrompt>("jan", "tajne", true);
  test::PromptInstalled installed(prompt);

  constexpr int kThreads = 8;
  constexpr int kRounds = 12;
  std::atomic<int> through{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        const test::LoopbackServer& proxy = (t + round) % 2 ? first : second;
        THaldenLIBInternetSettings settings;
        settings.FProxy.SetAsString("127.0.0.1:" + std::to_string(proxy.port()));
        settings.FUseUserProxy = true;
        try {
          const auto response =
              CreateHTTP(&settings, false)->Get("http://127.0.0.1:9/document.xsd");
          if (response.status == 200 && response.body == "through") ++through;
        } catch (const platform::HttpRequestError&) {
        }
        if (round % 5 == 0) ModuleHTTPAuth()->OnStatus(platform::TransferStatus::Aborted);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();

  EXPECT_EQ(through.load(), kThreads * kRounds);
  EXPECT_GE(prompt->asked(), 1);
  const auto auth = ModuleHTTPAuth();
  ASSERT_TRUE(auth);
  const std::string login = auth->login();
  EXPECT_TRUE(login.empty() || login == "jan") << login;
  const std::string port = auth->Port();
  EXPECT_TRUE(port == std::to_string(first.port()) || port == std::to_string(second.port()));
}

}  // namespace
}  // namespace qerlin::settings
