#include "settings/proxy_address.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "settings/proxy_params.h"

namespace qerlin::settings {
namespace {

TEST(ProxyAddress, HostsAreNamesOrIpAddressesTrimmedWithIpv6InBrackets) {
  struct Case {
    std::string typed;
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
      // Host names: labels of letters, digits, '-' and '_', none empty or longer than 63, none
      // beginning or ending with '-'; a last label of digits alone is no name.
      {"Proxy-1.Example_Lan", "Proxy-1.Example_Lan"},
      {"proxy.lan.", "proxy.lan."},
      {"a..b", std::nullopt},
      {".proxy", std::nullopt},
      {"proxy-.lan", std::nullopt},
      {std::string(63, 'a') + ".lan", std::string(63, 'a') + ".lan"},
      {std::string(64, 'a') + ".lan", std::nullopt},
      {"proxy.123", std::nullopt},
      {"3128", std::nullopt},
      // IPv4: four decimal parts up to 255, without leading zeros.
      {"10.0.0.1", "10.0.0.1"},
      {"255.255.255.255", "255.255.255.255"},
      {"10.0.0.256", std::nullopt},
      {"10.0.0", std::nullopt},
      {"10.0.0.1.2", std::nullopt},
      {"010.0.0.1", std::nullopt},
      // IPv6: eight groups of up to four hex digits, one "::" for a run of zero groups, the last
      // two may be an IPv4 address.
      {"1:2:3:4:5:6:7:8", "[1:2:3:4:5:6:7:8]"},
      {"2001:DB8::1", "[2001:DB8::1]"},
      {"::", "[::]"},
      {"fe80::", "[fe80::]"},
      {"::ffff:10.0.0.1", "[::ffff:10.0.0.1]"},
      {"cafe:babe", std::nullopt},
      {"1:2:3:4:5:6:7:8:9", std::nullopt},
      {"1:2:3:4:5:6:7::8", std::nullopt},
      {"1::2::3", std::nullopt},
      {":::", std::nullopt},
      {":1::2", std::nullopt},
      {"1::2:", std::nullopt},
      {"12345::1", std::nullopt},
      {"::ffff:10.0.0.256", std::nullopt},
      {"::10.0.0.1:1", std::nullopt},
      {"[cafe:babe]", std::nullopt},
      {"[10.0.0.1]", std::nullopt},
      // A port typed after the address is no part of it.
      {"10.0.0.1:3128", std::nullopt},
      {"[10.0.0.1:3128]", std::nullopt},
      {"[::1]:3128", std::nullopt},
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
      {"", "", "cafe:babe", 3128, kBadProxyHostText},
      {"", "", "a..b", 3128, kBadProxyHostText},
      {"", "", "10.0.0.1:3128", 3128, kProxyHostWithPortText},
      {"", "", "proxy.lan:3128", 3128, kProxyHostWithPortText},
      {"", "", "[::1]:3128", 3128, kProxyHostWithPortText},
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
  ResetProxyParams();
}

}  // namespace
}  // namespace qerlin::settings
