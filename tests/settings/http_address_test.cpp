#include "settings/http_address.h"

#include <gtest/gtest.h>

namespace qerlin::settings {
namespace {

THTTPAddress Address(const char* httpHost, const char* httpPort, const char* httpsHost,
                     const char* httpsPort, bool same) {
  THTTPAddress a;
  a.FAddressHTTP = httpHost;
  a.FPortHTTP = httpPort;
  a.FAddressHTTPS = httpsHost;
  a.FPortHTTPS = httpsPort;
  a.FSameSettings = same;
  return a;
}

TEST(HTTPAddressText, WritesOnePairOrBothNamed) {
  struct Case {
    THTTPAddress address;
    const char* text;
  } cases[] = {
      {Address("a", "8080", "ignored", "1", true), "a:8080"},
      {Address("a", "", "", "", true), "a"},
      {Address("", "", "", "", true), ""},
      {Address("a", "1", "b", "2", false), "http=a:1;https=b:2"},
      {Address("a", "1", "b", "", false), "http=a:1;https=b"},
      {Address("", "", "", "", false), "http=;https="},
      // IPv6 literals in brackets, whether typed with them or without.
      {Address("::1", "19003", "", "", true), "[::1]:19003"},
      {Address("[::1]", "19003", "", "", true), "[::1]:19003"},
      {Address("fe80::1", "", "[::1]", "2", false), "http=[fe80::1];https=[::1]:2"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.address.AsString(), c.text) << c.text;
}

TEST(HTTPAddressText, ReadsEitherFormAndKeepsTheHttpsPairOfTheShortOne) {
  struct Case {
    const char* text;
    THTTPAddress expected;
  } cases[] = {
      {"a:1", Address("a", "1", "keep", "9", true)},
      {"a", Address("a", "", "keep", "9", true)},
      {"", Address("", "", "keep", "9", true)},
      // The test for "http=" respects case: this is a host named "HTTP=a".
      {"HTTP=a:1", Address("HTTP=a", "1", "keep", "9", true)},
      {"http=a:1;https=b", Address("a", "1", "b", "", false)},
      {"https=b:2;http=a:1", Address("a", "1", "b", "2", false)},
      {"HTTPS=b:2;http=a", Address("a", "", "b", "2", false)},
      {"x;http=a:1", Address("a", "1", "", "", false)},
      {"http=a:1;http=c:3", Address("a", "1", "", "", false)},
      {"http=a:1:2", Address("a", "1:2", "", "", false)},
      {"[::1]:19003", Address("[::1]", "19003", "keep", "9", true)},
      {"[::1]", Address("[::1]", "", "keep", "9", true)},
      {"http=[fe80::1]:1;https=[::1]:2", Address("[fe80::1]", "1", "[::1]", "2", false)},
  };
  for (const Case& c : cases) {
    THTTPAddress address = Address("old", "7", "keep", "9", false);
    address.FEnable = true;
    address.SetAsString(c.text);
    THTTPAddress expected = c.expected;
    expected.FEnable = true;  // never touched
    EXPECT_EQ(address, expected) << c.text;
  }
}

TEST(HTTPAddressText, PortsThatAreNoNumberCountAsZero) {
  struct Case {
    const char* text;
    int32_t port;
  } cases[] = {{"8080", 8080}, {"65535", 65535}, {"0", 0},   {"", 0},    {"65536", 0},
               {"abc", 0},     {"-1", 0},        {" 80", 0}, {"1:2", 0}, {"000080", 80}};
  for (const Case& c : cases) EXPECT_EQ(PortNumber(c.text), c.port) << c.text;
}

}  // namespace
}  // namespace qerlin::settings
