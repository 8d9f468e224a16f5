#include "settings/http_auth.h"

#include <gtest/gtest.h>

#include <memory>

#include "fake_prompt.h"
#include "settings/login_prompt.h"

namespace qerlin::settings {
namespace {

// A store that holds credentials for proxy:8080, given through a confirmed prompt.
std::shared_ptr<THTTPAuth> StoreWithCredentials() {
  auto auth = std::make_shared<THTTPAuth>();
  std::string user, password;
  auth->TakeProxy("proxy", "8080", user, password);
  test::PromptInstalled installed(std::make_shared<test::FakePrompt>("jan", "tajne", true));
  platform::ProxyAuthentication credentials;
  bool handled = false;
  auth->OnAuthorization(credentials, handled);
  return auth;
}

TEST(HTTPAuth, APromptFillsTheStoreAndTheRequestsCredentials) {
  auto auth = std::make_shared<THTTPAuth>();
  std::string user, password;
  auth->TakeProxy("proxy", "8080", user, password);
  auto prompt = std::make_shared<test::FakePrompt>("jan", "tajne", true);
  test::PromptInstalled installed(prompt);

  platform::ProxyAuthentication credentials{"", ""};
  bool handled = false;
  const auto before = std::chrono::system_clock::now();
  auth->OnAuthorization(credentials, handled);
  EXPECT_TRUE(handled);
  EXPECT_EQ(prompt->text(), "Wpisz dane dostępu do serwera proxy: proxy:8080");
  EXPECT_EQ(credentials.userName, "jan");
  EXPECT_EQ(credentials.password, "tajne");
  EXPECT_EQ(auth->login(), "jan");
  EXPECT_EQ(auth->password(), "tajne");
  EXPECT_GE(auth->AuthTime(), before);
}

TEST(HTTPAuth, WithoutAPromptNothingHappens) {
  auto auth = StoreWithCredentials();
  platform::ProxyAuthentication credentials{"a", "b"};
  bool handled = false;
  auth->OnAuthorization(credentials, handled);
  EXPECT_FALSE(handled);
  EXPECT_EQ(credentials.userName, "a");
  EXPECT_EQ(auth->login(), "jan");
}

TEST(HTTPAuth, ADeclinedPromptForgetsTheCredentials) {
  auto auth = StoreWithCredentials();
  test::PromptInstalled installed(std::make_shared<test::FakePrompt>("x", "y", false));
  platform::ProxyAuthentication credentials;
  bool handled = false;
  auth->OnAuthorization(credentials, handled);
  EXPECT_FALSE(handled);
  EXPECT_EQ(auth->login(), "");
  EXPECT_EQ(auth->password(), "");
}

TEST(HTTPAuth, CredentialsGoOnlyToTheProxyTheyWereGivenFor) {
  auto auth = StoreWithCredentials();
  std::string user, password;
  auth->TakeProxy("proxy", "8080", user, password);
  EXPECT_EQ(user, "jan");
  EXPECT_EQ(password, "tajne");

  // Another proxy gets nothing, and the store forgets them.
  std::string otherUser, otherPassword;
  auth->TakeProxy("other", "8080", otherUser, otherPassword);
  EXPECT_EQ(otherUser, "");
  EXPECT_EQ(otherPassword, "");
  EXPECT_EQ(auth->Serwer(), "other");
  EXPECT_EQ(auth->login(), "");

  auth = StoreWithCredentials();
  auth->TakeProxy("proxy", "3128", otherUser, otherPassword);
  EXPECT_EQ(otherUser, "");
  EXPECT_EQ(auth->Port(), "3128");
  EXPECT_EQ(auth->password(), "");
}

TEST(HTTPAuth, SettersAndStatusesForgetOnlyOnAChange) {
  struct Case {
    const char* name;
    void (*change)(THTTPAuth&);
    bool forgets;
  } cases[] = {
      {"same server", [](THTTPAuth& a) { a.SetSerwer("proxy"); }, false},
      {"same port", [](THTTPAuth& a) { a.SetPort("8080"); }, false},
      {"finished", [](THTTPAuth& a) { a.OnStatus(platform::TransferStatus::Finished); }, false},
      {"failed", [](THTTPAuth& a) { a.OnStatus(platform::TransferStatus::Failed); }, false},
      {"other server", [](THTTPAuth& a) { a.SetSerwer("elsewhere"); }, true},
      {"other port", [](THTTPAuth& a) { a.SetPort("1"); }, true},
      {"aborted", [](THTTPAuth& a) { a.OnStatus(platform::TransferStatus::Aborted); }, true},
  };
  for (const Case& c : cases) {
    auto auth = StoreWithCredentials();
    c.change(*auth);
    EXPECT_EQ(auth->login(), c.forgets ? "" : "jan") << c.name;
    EXPECT_EQ(auth->password(), c.forgets ? "" : "tajne") << c.name;
  }
}

}  // namespace
}  // namespace qerlin::settings
