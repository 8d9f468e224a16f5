#include "settings/proxy_address.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "settings/proxy_params.h"

namespace qerlin::settings {
namespace {

TEST(ProxyAddress, HostsAreNamesOrIpAddressesTrimmedWithIpv6InBrackets) {
  struct Case {
    const char* typed;
    std::optional<std::string> normal;
  } cases[] = {
      {"proxy.lan", "proxy.lan"},
      {"  127.0.0.1 ", "127.0.0.1"},
      {"::1", "[::1]"},
      {"[::1]", "[::1]"},
      {"[fe80::1:2]", "[fe80::1:2]"},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"127.0.0.1/x", std::nullopt},
      {"dave:Dave-PW-777@127.0.0.1", std::nullopt},
      {"proxy lan", std::nullopt},
      {"proxy.lan:8080", std::nullopt},
      {"[::1", std::nullopt},
      {"[proxy.lan]", std::nullopt},
      {"http://proxy.lan", std::nullopt},
      {"-proxy", std::nullopt},
      {"proxy\r\nIgnoreProxy=1", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(NormalProxyHost(c.typed), c.normal) << c.typed;
}

TEST(ProxyAddress, PortsRunFromOneTo65535) {
  struct Case {
    const char* typed;
    std::optional<int32_t> port;
  } cases[] = {{"8080", 8080},        {" 3128 ", 3128},        {"1", 1},
               {"65535", 65535},      {"", std::nullopt},      {"0", std::nullopt},
               {"-1", std::nullopt},  {"65536", std::nullopt}, {"99999999", std::nullopt},
               {"80a", std::nullopt}, {"8 0", std::nullopt}};
  for (const Case& c : cases) EXPECT_EQ(ProxyPortOf(c.typed), c.port) << c.typed;
}

// The host's setters: a refused proxy leaves a record that fails every request with the reason,
// never one that goes around the proxy, and the reason repeats nothing of what was given.
TEST(ProxyAddress, TheSettersRefuseWhatNamesNoUsableProxy) {
  struct Case {
    const char* user;
    const char* password;
    const char* host;
    int32_t port;
    const char* refusal;
  } cases[] = {
      {"dave", "Dave-PW-777", "dave:Dave-PW-777@127.0.0.1", 19002, kBadProxyHostText},
      {"", "", "127.0.0.1/x", 3128, kBadProxyHostText},
      {"", "", "127.0.0.1", 0, kBadProxyPortText},
      {"", "", "127.0.0.1", -1, kBadProxyPortText},
      {"", "", "127.0.0.1", 65536, kBadProxyPortText},
      {"jan", "p\r\nIgnoreProxy=1", "127.0.0.1", 3128, kProxyControlCharacterText},
      {"jan\n", "p", "127.0.0.1", 3128, kProxyControlCharacterText},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    EXPECT_EQ(SetProxyParams(true, c.user, c.password, c.host, c.port), c.refusal);
    const ProxyParams record = GetProxyParams(true);
    EXPECT_TRUE(record.Enabled);
    EXPECT_EQ(record.Refusal, c.refusal);
    EXPECT_EQ(record.Serwer, "");
    EXPECT_EQ(record.Password, "");
  }
  EXPECT_EQ(SetProxyParams(true, "jan", "tajne", " ::1 ", 19003), "");
  EXPECT_EQ(GetProxyParams(true).Serwer, "[::1]");
  EXPECT_EQ(GetProxyParams(true).Refusal, "");
  // No host is no proxy, whatever the port.
  EXPECT_EQ(SetProxyParams(true, "", "", "", 0), "");
  EXPECT_EQ(GetProxyParams(true).Serwer, "");
  ResetProxyParamsForTesting();
}

}  // namespace
}  // namespace qerlin::settings
