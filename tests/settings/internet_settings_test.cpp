#include "settings/internet_settings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "platform/files/registry.h"
#include "platform/text/string_codec.h"
#include "support/proxy_free_environment.h"
#include "support/test_support.h"

namespace qerlin::settings {
namespace {

constexpr const char* kProxyVariables[] = {"http_proxy",  "HTTP_PROXY", "https_proxy",
                                           "HTTPS_PROXY", "no_proxy",   "NO_PROXY"};

using SettingsTest = test::ProxyFreeEnvironment;

std::string PlainText(const THaldenLIBInternetSettings& settings) {
  return platform::DecodeStr(settings.GetasString(), false);
}

TEST_F(SettingsTest, TextFormHasTheLinesInOrderEachEndedByCrLf) {
  THaldenLIBInternetSettings own;
  own.FProxy.SetAsString("a:8080");
  own.FUserName = "jan";
  own.FPassword = "tajne";
  own.FUseUserProxy = true;

  THaldenLIBInternetSettings split = own;
  split.FProxy.SetAsString("http=a:1;https=b:2");
  THaldenLIBInternetSettings noHttpsPort = own;
  noHttpsPort.FProxy.SetAsString("http=a:1;https=b");

  THaldenLIBInternetSettings both = own;
  both.FIgnoreProxy = true;
  THaldenLIBInternetSettings empty;

  const std::string head = "WSDLLocation=\r\nWSDLService=\r\nWSDLPort=\r\n";
  const std::string user = "UserName=jan\r\nPassword=tajne\r\n";
  struct Case {
    const THaldenLIBInternetSettings& settings;
    std::string text;
  } cases[] = {
      {own, head + "Proxy=a:8080\r\n" + user + "UseUserProxy=1\r\n"},
      {split, head + "Proxy=http=a:1;https=b:2\r\n" + user + "UseUserProxy=1\r\n"},
      {noHttpsPort, head + "Proxy=http=a:1;https=b\r\n" + user + "UseUserProxy=1\r\n"},
      {both, head + "Proxy=a:8080\r\n" + user + "UseUserProxy=1\r\nIgnoreProxy=1\r\n"},
      {empty, head + "Proxy=http=;https=\r\nUserName=\r\nPassword=\r\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(PlainText(c.settings), c.text);

  // "No proxy" wins over the own proxy without changing what is stored.
  EXPECT_FALSE(both.UseUserProxy());
  EXPECT_FALSE(both.GetProxy().FEnable);
  EXPECT_TRUE(own.GetProxy().FEnable);
}

TEST_F(SettingsTest, TextFormRoundTripsEveryField) {
  THaldenLIBInternetSettings original;
  original.FWSDLLocation = "https://example.invalid/ws?wsdl";
  original.FWSDLService = "Usługa";
  original.FWSDLPort = "Port=1";
  original.FProxy.SetAsString("http=proxy.example:3128;https=secure.example:443");
  original.FUserName = "Zażółć";
  original.FPassword = "p;a=s,s \xF0\x9F\x98\x80";
  original.FUseUserProxy = true;

  int changes = 0;
  THaldenLIBInternetSettings copy;
  copy.FOnChange = [&](THaldenLIBInternetSettings& sender) {
    EXPECT_EQ(&sender, &copy);
    ++changes;
  };
  copy.SetasString(original.GetasString());
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(copy.FWSDLLocation, original.FWSDLLocation);
  EXPECT_EQ(copy.FWSDLService, original.FWSDLService);
  EXPECT_EQ(copy.FWSDLPort, original.FWSDLPort);
  EXPECT_EQ(copy.FProxy, original.FProxy);
  EXPECT_EQ(copy.FUserName, original.FUserName);
  EXPECT_EQ(copy.FPassword, original.FPassword);
  EXPECT_TRUE(copy.FUseUserProxy);
  EXPECT_FALSE(copy.FIgnoreProxy);
}

TEST_F(SettingsTest, ReadingTakesTheFirstLineOfEachKeyInAnyCase) {
  THaldenLIBInternetSettings settings;
  settings.SetasString(
      platform::EncodeStr("proxy=h:1\nUSERNAME=u=v\rpassword=p\r\nUseUserProxy=1\nuseuserproxy=0\n"
                          "IgnoreProxy=yes\nWSDLPort\nWSDLPort=9\n",
                          false));
  EXPECT_EQ(settings.FProxy.FAddressHTTP, "h");
  EXPECT_EQ(settings.FProxy.FPortHTTP, "1");
  EXPECT_EQ(settings.FUserName, "u=v");
  EXPECT_EQ(settings.FPassword, "p");
  EXPECT_TRUE(settings.FUseUserProxy);
  EXPECT_FALSE(settings.FIgnoreProxy) << "only 1 sets a flag";
  EXPECT_EQ(settings.FWSDLPort, "9") << "a line without = has no name";
  EXPECT_EQ(settings.FWSDLLocation, "");
}

TEST_F(SettingsTest, AStoredValueThatCannotBeDecodedReadsAsEmptySettings) {
  for (const std::string& stored : {std::string(), std::string("not base64!"), std::string("QUJD"),
                                    platform::EncodeStr("Proxy=a:1", true)}) {
    THaldenLIBInternetSettings settings;
    settings.FWSDLLocation = "old";
    settings.FProxy.SetAsString("http=a:1;https=keep:9");
    settings.FUserName = "old";
    settings.FPassword = "old";
    settings.FUseUserProxy = true;
    settings.FIgnoreProxy = true;
    int changes = 0;
    settings.FOnChange = [&](THaldenLIBInternetSettings&) { ++changes; };

    settings.SetasString(stored);
    EXPECT_EQ(changes, 1) << stored;
    EXPECT_EQ(settings.FWSDLLocation, "");
    EXPECT_EQ(settings.FUserName, "");
    EXPECT_EQ(settings.FPassword, "");
    EXPECT_EQ(settings.FProxy.FAddressHTTP, "");
    EXPECT_EQ(settings.FProxy.FPortHTTP, "");
    EXPECT_TRUE(settings.FProxy.FSameSettings);
    EXPECT_EQ(settings.FProxy.FAddressHTTPS, "keep");
    EXPECT_EQ(settings.FProxy.FPortHTTPS, "9");
    EXPECT_FALSE(settings.FUseUserProxy);
    EXPECT_FALSE(settings.FIgnoreProxy);
  }
}

TEST_F(SettingsTest, TheRegistryFileDecidesOnTheSystemProxyWhenItHasTheKey) {
  setenv("http_proxy", "http://from-environment:1", 1);
  struct Case {
    std::optional<std::string> enable;  // written as text; nullopt: no value
    std::optional<std::string> server;
    bool enabled;
    THTTPAddress address;
  } cases[] = {
      {"1", "http=a:1;https=b:2", true, {"1", "a", true, "b", "2", false}},
      {"1", "proxy.example:3128", true, {"3128", "proxy.example", true, "", "", true}},
      {"1", std::nullopt, true, {"", "", true, "", "", true}},
      {"0", "proxy.example:3128", false, {"", "", false, "", "", true}},
      {std::nullopt, "proxy.example:3128", false, {"", "", false, "", "", true}},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(registry_.path());
    registry_.createKey(kSystemProxyKey);
    if (c.enable) registry_.writeString(kSystemProxyKey, "ProxyEnable", *c.enable);
    if (c.server) registry_.writeString(kSystemProxyKey, "ProxyServer", *c.server);
    THaldenLIBInternetSettings settings;
    const THTTPAddress proxy = settings.GetSysProxy();
    EXPECT_EQ(proxy, c.address) << c.server.value_or("(none)");
    EXPECT_EQ(settings.IsSysProxy(), c.enabled);
  }

  registry_.writeString(kSystemProxyKey, "ProxyEnable", "yes");
  THaldenLIBInternetSettings settings;
  EXPECT_THROW(settings.GetSysProxy(), std::runtime_error);
  EXPECT_THROW(settings.IsSysProxy(), std::runtime_error);
}

TEST_F(SettingsTest, WithoutTheKeyTheEnvironmentNamesTheSystemProxy) {
  struct Case {
    const char* http;
    const char* https;
    THTTPAddress address;
  } cases[] = {
      {nullptr, nullptr, {"", "", false, "", "", false}},
      {"http://a:1", nullptr, {"1", "a", true, "", "", true}},
      {nullptr, "b:2", {"2", "b", true, "", "", true}},
      {"a:1", "http://a:1/", {"1", "a", true, "", "", true}},
      {"a:1", "b:2", {"1", "a", true, "b", "2", false}},
      {"socks5://a:1", nullptr, {"1", "a", true, "", "", true}},
      {"ftp://a:1", nullptr, {"", "", false, "", "", false}},
  };
  for (const Case& c : cases) {
    for (const char* name : kProxyVariables) unsetenv(name);
    if (c.http) setenv("http_proxy", c.http, 1);
    if (c.https) setenv("https_proxy", c.https, 1);
    THaldenLIBInternetSettings settings;
    EXPECT_EQ(settings.GetSysProxy(), c.address)
        << (c.http ? c.http : "-") << " " << (c.https ? c.https : "-");
    EXPECT_EQ(settings.IsSysProxy(), c.address.FEnable);
    settings.FUseUserProxy = true;
    EXPECT_FALSE(settings.IsSysProxy());
    settings.FUseUserProxy = false;
    settings.FIgnoreProxy = true;
    EXPECT_FALSE(settings.IsSysProxy());
  }
  // Reading the system proxy never writes a setting.
  EXPECT_FALSE(std::filesystem::exists(registry_.path()));
}

}  // namespace
}  // namespace qerlin::settings
