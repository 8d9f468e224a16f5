#include "platform/net/environment_proxy.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/proxy_free_environment.h"

namespace qerlin::platform {
namespace {

// Also without the variable that marks a CGI request (then HTTP_PROXY is the client's header).
class ProxyVariables : public test::ProxyFreeEnvironment {
 protected:
  void SetUp() override {
    ProxyFreeEnvironment::SetUp();
    unsetenv("REQUEST_METHOD");
  }
  void TearDown() override { SetUp(); }
};

TEST_F(ProxyVariables, TakeSchemeCredentialsHostAndPortOfTheProxiesLibcurlSpeaks) {
  struct Case {
    const char* value;
    const char* scheme;
    const char* host;
    const char* port;
    const char* user;
    const char* password;
  } cases[] = {
      {"http://proxy.example:3128", "http", "proxy.example", "3128", "", ""},
      {"HTTP://proxy.example:3128/", "http", "proxy.example", "3128", "", ""},
      {"proxy.example:8080", "http", "proxy.example", "8080", "", ""},
      {"proxy.example", "http", "proxy.example", "", "", ""},
      {"http://user:secret@proxy.example:3128", "http", "proxy.example", "3128", "user", "secret"},
      {"http://us%40er:p%3Ass@proxy.example:3128", "http", "proxy.example", "3128", "us@er",
       "p:ss"},
      {"http://user@proxy.example", "http", "proxy.example", "", "user", ""},
      {"http://[::1]:3128", "http", "[::1]", "3128", "", ""},
      {"[fe80::1]", "http", "[fe80::1]", "", "", ""},
      {"socks5://proxy.example:1080", "socks5", "proxy.example", "1080", "", ""},
      {"SOCKS5H://u:p@proxy.example:1080", "socks5h", "proxy.example", "1080", "u", "p"},
      {"socks4a://proxy.example", "socks4a", "proxy.example", "", "", ""},
      {"https://proxy.example:443", "https", "proxy.example", "443", "", ""},
      {"", "", "", "", "", ""},
  };
  for (const Case& c : cases) {
    setenv("https_proxy", c.value, 1);
    const EnvironmentProxy proxy = ReadEnvironmentProxy();
    EXPECT_EQ(proxy.https.scheme, c.scheme) << c.value;
    EXPECT_EQ(proxy.https.host, c.host) << c.value;
    EXPECT_EQ(proxy.https.port, c.port) << c.value;
    EXPECT_EQ(proxy.https.user, c.user) << c.value;
    EXPECT_EQ(proxy.https.password, c.password) << c.value;
    EXPECT_EQ(proxy.https.refusal, "") << c.value;
    EXPECT_FALSE(proxy.http.named());
  }
}

// A proxy that the library cannot speak to is refused, never taken as none; the refusal names the
// variable, not its value (which may hold a password).
TEST_F(ProxyVariables, AnUnsupportedSchemeIsRefusedWithoutRepeatingTheValue) {
  setenv("HTTPS_PROXY", "ftp://user:Dave-PW-777@proxy.example:21", 1);
  const ProxyEndpoint https = ReadEnvironmentProxy().https;
  EXPECT_TRUE(https.empty());
  EXPECT_TRUE(https.named());
  EXPECT_EQ(https.refusal,
            "Nieobsługiwany rodzaj serwera proxy w zmiennej HTTPS_PROXY (obsługiwane: http, "
            "https, socks4, socks4a, socks5, socks5h).");
}

TEST_F(ProxyVariables, LowerCaseComesFirstAndUpperCaseHttpIsIgnoredInACgiRequest) {
  setenv("HTTP_PROXY", "upper:1", 1);
  setenv("HTTPS_PROXY", "upper:2", 1);
  setenv("NO_PROXY", "upper.example", 1);
  EXPECT_EQ(ReadEnvironmentProxy().http.host, "upper");
  EXPECT_EQ(ReadEnvironmentProxy().https.port, "2");
  EXPECT_EQ(EnvironmentNoProxy(), "upper.example");

  setenv("http_proxy", "lower:1", 1);
  setenv("https_proxy", "lower:2", 1);
  setenv("no_proxy", "lower.example", 1);
  EXPECT_EQ(ReadEnvironmentProxy().http.host, "lower");
  EXPECT_EQ(ReadEnvironmentProxy().https.host, "lower");
  EXPECT_EQ(EnvironmentNoProxy(), "lower.example");

  unsetenv("http_proxy");
  setenv("REQUEST_METHOD", "GET", 1);
  EXPECT_TRUE(ReadEnvironmentProxy().http.empty());
  EXPECT_EQ(ReadEnvironmentProxy().https.host, "lower");
}

}  // namespace
}  // namespace qerlin::platform
