// The settings hook runs on the worker and status threads while the host calls its proxy setters
// and confirms the settings dialog: no proxy record may ever mix two hand-overs, and a host's
// own setting is never undone by a hand-over that checked the flag before it (the
// ThreadSanitizer run checks the hand-overs themselves).
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <string>
#include <thread>
#include <vector>

#include "QerlinUI.h"
#include "settings/internet_settings.h"
#include "settings/internet_settings_registry.h"
#include "settings/proxy_params.h"
#include "settings/settings_hook.h"
#include "support/proxy_free_environment.h"

namespace qerlin::settings {
namespace {

std::string OwnProxy(const std::string& proxy, const std::string& user,
                     const std::string& password) {
  THaldenLIBInternetSettings settings;
  settings.FProxy.SetAsString(proxy);
  settings.FUserName = user;
  settings.FPassword = password;
  settings.FUseUserProxy = true;
  return settings.GetasString();
}

bool Is(const ProxyParams& p, const std::string& host, int32_t port, const std::string& user,
        const std::string& password) {
  return p.Enabled && p.Serwer == host && p.Port == port && p.UserName == user &&
         p.Password == password;
}

class HookAgainstTheHost : public test::ProxyFreeEnvironment {
 protected:
  void SetUp() override {
    test::ProxyFreeEnvironment::SetUp();
    ResetProxyParams();
    SetLoadInternetSettingsProc(LoadInternetSettings);
  }
  void TearDown() override {
    FinalizeInternetSettings();
    ResetProxyParams();
    test::ProxyFreeEnvironment::TearDown();
  }
};

TEST_F(HookAgainstTheHost, TheHostsOwnSettingIsNeverUndoneByAHandOverThatRanBesideIt) {
  registry_.writeString(kInternetKey, kSettingsValue, OwnProxy("stored:1", "jan", "tajne"));
  CallLoadInternetSettingsProc();  // loads the stored proxy (and hands it over once)
  constexpr int kRounds = 400;
  constexpr int kWorkers = 3;
  std::barrier start(kWorkers + 1);
  std::barrier end(kWorkers + 1);
  std::atomic<bool> hostDone{false};
  std::atomic<int> undone{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < kWorkers; ++w) {
    workers.emplace_back([&] {
      for (int round = 0; round < kRounds; ++round) {
        start.arrive_and_wait();
        // The hand-over step of the hook, as fast as it goes, while the host sets its proxy.
        for (int i = 0; i < 200; ++i) {
          const bool afterHost = hostDone;
          ApplyInternetSettings(false);
          if (afterHost && !Is(GetProxyParams(false), "host", 3128, "ewa", "inne")) ++undone;
        }
        end.arrive_and_wait();
      }
    });
  }
  for (int round = 0; round < kRounds; ++round) {
    ResetProxyParams();
    hostDone = false;
    start.arrive_and_wait();
    SetProxyParamsHTTP(u"ewa", u"inne", u"host", 3128);
    hostDone = true;
    end.arrive_and_wait();
    EXPECT_TRUE(Is(GetProxyParams(false), "host", 3128, "ewa", "inne")) << "round " << round;
    // The HTTPS record is the stored proxy's whole, or untouched when the host came first.
    const ProxyParams https = GetProxyParams(true);
    EXPECT_TRUE(!https.Enabled || Is(https, "stored", 1, "jan", "tajne")) << "round " << round;
  }
  for (std::thread& worker : workers) worker.join();
  EXPECT_EQ(undone.load(), 0);
}

TEST_F(HookAgainstTheHost, RecordsNeverMixTwoHandOvers) {
  const std::string first = OwnProxy("first:1", "jan", "tajne");
  const std::string second = OwnProxy("http=second:2;https=third:3", "ewa", "inne");
  registry_.writeString(kInternetKey, kSettingsValue, first);
  std::atomic<bool> stop{false};
  std::atomic<int> mixed{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < 4; ++w) {
    workers.emplace_back([&] {
      while (!stop) {
        CallLoadInternetSettingsProc();
        const ProxyParams http = GetProxyParams(false);
        const ProxyParams https = GetProxyParams(true);
        if (http.Enabled && !Is(http, "first", 1, "jan", "tajne") &&
            !Is(http, "second", 2, "ewa", "inne"))
          ++mixed;
        if (https.Enabled && !Is(https, "first", 1, "jan", "tajne") &&
            !Is(https, "third", 3, "ewa", "inne"))
          ++mixed;
      }
    });
  }
  // The host thread confirms the dialog again and again, each time with the other settings.
  for (int i = 0; i < 40; ++i) StoreInternetSettings(i % 2 ? first : second);
  stop = true;
  for (std::thread& worker : workers) worker.join();
  EXPECT_EQ(mixed.load(), 0);
  EXPECT_TRUE(Is(GetProxyParams(true), "first", 1, "jan", "tajne"));
}

}  // namespace
}  // namespace qerlin::settings
