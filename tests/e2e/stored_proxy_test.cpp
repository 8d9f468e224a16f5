// Whole submissions with connection settings stored by the proxy-settings dialog: the module's
// start-up installs the settings hook, so the stored proxy carries every gateway and storage
// request without any call of the host's (tinyproxy with basic authentication on loopback).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <tuple>

#include "platform/files/registry.h"
#include "settings/internet_settings.h"
#include "settings/internet_settings_registry.h"
#include "settings/proxy_address.h"
#include "settings/proxy_params.h"
#include "submission_fixture.h"
#include "support/tinyproxy.h"

namespace qerlin::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

class StoredProxySubmission : public SubmissionTest {
 protected:
  void SetUp() override {
    if (!TinyProxy::Installed()) GTEST_SKIP() << "tinyproxy is not installed";
    SubmissionTest::SetUp();
    if (IsSkipped()) return;
    ResetProxyParams();
    proxy_ = std::make_unique<TinyProxy>(work(), "jan", "tajne");
    ASSERT_TRUE(proxy_->running()) << proxy_->output();
  }
  void TearDown() override {
    SubmissionTest::TearDown();
    ResetProxyParams();
    proxy_.reset();
  }

  // What the dialog stores for a proxy of the application's own on the test's tinyproxy.
  void StoreOwnProxy(const std::string& password, bool ignoreProxy = false,
                     const std::string& addressText = "") {
    settings::THaldenLIBInternetSettings settings;
    settings.FProxy.SetAsString(addressText.empty() ? ProxyAddress() : addressText);
    settings.FUserName = "jan";
    settings.FPassword = password;
    settings.FUseUserProxy = true;
    settings.FIgnoreProxy = ignoreProxy;
    platform::Registry().writeString(settings::kInternetKey, settings::kSettingsValue,
                                     settings.GetasString());
  }
  // "Używaj systemowych ustawień proxy" stored: the environment names the proxy.
  static void StoreSystemProxy() {
    settings::THaldenLIBInternetSettings settings;
    platform::Registry().writeString(settings::kInternetKey, settings::kSettingsValue,
                                     settings.GetasString());
  }
  std::string ProxyAddress() const { return "127.0.0.1:" + std::to_string(proxy_->port()); }
  int Tunnels(const std::string& origin) const {
    return proxy_->requestsContaining("CONNECT " + origin.substr(std::string("https://").size()));
  }

  std::unique_ptr<TinyProxy> proxy_;
};

TEST_F(StoredProxySubmission, EveryRequestGoesThroughTheStoredAuthenticatingProxy) {
  StoreOwnProxy("tajne");
  UseCredential(Credential::CertBytes);
  Queue(InMemory("JPK_V7M_2026_02.xml", JpkDocument()));
  void* session = Submit(true, Credential::CertBytes);
  ASSERT_NE(session, nullptr) << LastError().second;
  const std::vector<std::string> numbers = WaitNumbers(session);
  EXPECT_EQ(LastError(), std::make_pair(0, std::string()));
  ASSERT_EQ(numbers.size(), 1u);
  ExpectDeliveredIntact(numbers[0], InMemory("JPK_V7M_2026_02.xml", JpkDocument()),
                        Credential::CertBytes, true);
  // Header, finish, status, and the header's first, which waited for tinyproxy to name Basic.
  EXPECT_EQ(Tunnels(emulator().origin()), 3 + 1);
  EXPECT_EQ(Tunnels(emulator().storageOrigin()), 1);
}

TEST_F(StoredProxySubmission, AStoredPasswordThatTheProxyRefusesFailsTheHeaderRequest) {
  StoreOwnProxy("zle");
  UseCredential(Credential::CertBytes);
  Queue(InMemory("JPK_V7M_2026_02.xml", JpkDocument()));
  void* session = Submit(true, Credential::CertBytes);
  ASSERT_NE(session, nullptr) << LastError().second;
  EXPECT_EQ(WaitNumbers(session), std::vector<std::string>{});
  const auto [code, text] = LastError();
  EXPECT_EQ(code, -4);
  EXPECT_THAT(text, HasSubstr("SendXML: -4: Serwer proxy odrzucił nazwę użytkownika lub hasło."));
  EXPECT_THAT(text, Not(HasSubstr("zle")));
  EXPECT_TRUE(emulator().requests().empty());
}

// Only the HTTP fields filled in the dialog: the HTTPS requests take the same proxy rather than
// going around it.
TEST_F(StoredProxySubmission, AStoredOwnProxyWithoutAnHttpsPartCarriesTheHttpsRequests) {
  StoreOwnProxy("tajne", false, "http=" + ProxyAddress() + ";https=");
  UseCredential(Credential::CertBytes);
  Queue(InMemory("JPK_V7M_2026_02.xml", JpkDocument()));
  void* session = Submit(true, Credential::CertBytes);
  ASSERT_NE(session, nullptr) << LastError().second;
  EXPECT_EQ(WaitNumbers(session).size(), 1u) << LastError().second;
  EXPECT_EQ(Tunnels(emulator().origin()), 3 + 1);
  EXPECT_EQ(Tunnels(emulator().storageOrigin()), 1);
}

// The system's proxy from the environment, with the credentials in its address.
TEST_F(StoredProxySubmission, TheEnvironmentsProxyCarriesTheCredentialsOfItsAddress) {
  StoreSystemProxy();
  setenv("https_proxy", ("http://jan:tajne@" + ProxyAddress()).c_str(), 1);
  UseCredential(Credential::CertBytes);
  Queue(InMemory("JPK_V7M_2026_02.xml", JpkDocument()));
  void* session = Submit(true, Credential::CertBytes);
  ASSERT_NE(session, nullptr) << LastError().second;
  EXPECT_EQ(WaitNumbers(session).size(), 1u) << LastError().second;
  unsetenv("https_proxy");
  EXPECT_EQ(Tunnels(emulator().origin()), 3 + 1);
}

// A host's proxy address with credentials in it is refused at once, and no text repeats them:
// neither the setter's last error nor the failed submission's.
TEST_F(StoredProxySubmission, AnAddressWithCredentialsIsRefusedAndNoTextRepeatsThem) {
  const std::u16string host = u"dave:Dave-PW-777@127.0.0.1";
  SetProxyParamsHTTPS(u"", u"", host.c_str(), proxy_->port());
  auto [code, text] = LastError();
  EXPECT_EQ(code, -1);
  EXPECT_EQ(text, settings::kBadProxyHostText);

  UseCredential(Credential::CertBytes);
  Queue(InMemory("JPK_V7M_2026_02.xml", JpkDocument()));
  void* session = Submit(true, Credential::CertBytes);
  ASSERT_NE(session, nullptr) << LastError().second;
  EXPECT_EQ(WaitNumbers(session), std::vector<std::string>{});
  std::tie(code, text) = LastError();
  EXPECT_THAT(text, HasSubstr(settings::kBadProxyHostText));
  EXPECT_THAT(text, Not(HasSubstr("Dave-PW-777")));
  EXPECT_THAT(text, Not(HasSubstr("dave")));
  EXPECT_TRUE(emulator().requests().empty()) << "the request went around the proxy";
}

// A registry file damaged by a stray line before its first group no longer tells which proxy the
// user chose: the submission fails with a text that names the file and the way out, and nothing
// goes around the proxy. The file stays as it was.
TEST_F(StoredProxySubmission, ADamagedRegistryFileFailsTheSubmissionInsteadOfGoingDirect) {
  StoreOwnProxy("tajne");
  const std::string path = platform::Registry().path();
  const std::string damaged = "stray line\n" + ReadFile(path);
  WriteFile(path, damaged);
  UseCredential(Credential::CertBytes);
  Queue(InMemory("JPK_V7M_2026_02.xml", JpkDocument()));
  void* session = Submit(true, Credential::CertBytes);
  ASSERT_NE(session, nullptr) << LastError().second;
  EXPECT_EQ(WaitNumbers(session), std::vector<std::string>{});
  const auto [code, text] = LastError();
  EXPECT_NE(code, 0);
  EXPECT_THAT(text, HasSubstr("Plik rejestru „" + path + "” jest uszkodzony"));
  EXPECT_THAT(text, HasSubstr(settings::kOpenTheSettingsDialogText));
  EXPECT_EQ(proxy_->requestsContaining("CONNECT"), 0);
  EXPECT_TRUE(emulator().requests().empty()) << "the request went around the proxy";
  EXPECT_EQ(ReadFile(path), damaged);
}

TEST_F(StoredProxySubmission, BezProxyStoredGoesDirect) {
  StoreOwnProxy("tajne", true);
  UseCredential(Credential::CertBytes);
  Queue(InMemory("JPK_V7M_2026_02.xml", JpkDocument()));
  void* session = Submit(true, Credential::CertBytes);
  ASSERT_NE(session, nullptr) << LastError().second;
  EXPECT_EQ(WaitNumbers(session).size(), 1u);
  EXPECT_EQ(proxy_->requestsContaining("CONNECT"), 0);
}

}  // namespace
}  // namespace qerlin::test
