// Every request of the library through one proxy that wants Digest: a validation that downloads
// its schema from a loopback site (plain HTTP through the proxy) and a whole submission (tunnels
// to the gateway emulator), with the proxy chosen in the stored settings or named by the
// environment with the credentials in its address. Both choose and authenticate the proxy alike
// and report its refusal in the same words.
#include "support/digest_proxy.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "QerlinUI.h"
#include "engine/window_aware.h"
#include "loopback_server.h"
#include "platform/files/registry.h"
#include "platform/system_facts.h"
#include "platform/text/text.h"
#include "settings/internet_settings.h"
#include "settings/internet_settings_registry.h"
#include "settings/proxy_params.h"
#include "submission_fixture.h"
#include "xml/xml_layer.h"

namespace qerlin::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kUser = "ewa";
constexpr const char* kPassword = "Ewa:PW@1";
constexpr const char* kRefused = "Serwer proxy odrzucił nazwę użytkownika lub hasło.";

// The machine as it is, but connected whatever its network monitor says.
class Connected : public platform::SystemFacts {
 public:
  explicit Connected(const platform::SystemFacts& machine) : machine_(machine) {}
  platform::MemoryStatus memoryStatus() const override { return machine_.memoryStatus(); }
  std::optional<uint64_t> freeDiskSpace(const std::string& path) const override {
    return machine_.freeDiskSpace(path);
  }
  bool internetConnected() const override { return true; }

 private:
  const platform::SystemFacts& machine_;
};

// The namespace page of a form of the test's own and its schema, which takes any header.
Answer SchemaSite(const SeenRequest& request, const std::string& origin) {
  if (request.target == "/wzor/") return {200, "<a href=\"./schemat.xsd\">schemat</a>\n", {}};
  if (request.target != "/wzor/schemat.xsd") return {404, "", {}};
  return {200,
          "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" targetNamespace=\"" + origin +
              "/wzor/\" elementFormDefault=\"qualified\"><xs:element name=\"JPK\"><xs:complexType>"
              "<xs:sequence><xs:any processContents=\"skip\" minOccurs=\"0\" "
              "maxOccurs=\"unbounded\"/></xs:sequence></xs:complexType></xs:element></xs:schema>",
          {}};
}

enum class Route { StoredOwnProxy, Environment };
void PrintTo(Route route, std::ostream* out) {
  *out << (route == Route::Environment ? "the environment's proxy" : "the stored own proxy");
}

class DigestProxyForEveryRequest : public SubmissionTest,
                                   public ::testing::WithParamInterface<Route> {
 protected:
  void SetUp() override {
    SubmissionTest::SetUp();
    if (IsSkipped()) return;
    ResetProxyParams();
    previousFacts_ = platform::ReplaceSystemFacts(nullptr);  // the machine's, seen next
    platform::ReplaceSystemFacts(std::make_shared<Connected>(platform::CurrentSystemFacts()));
    xml::SetXsdFolderForTesting((work() / "Xsd").string());
    xml::SetDefaultBufferDirForTesting(buffer_.path().string());
  }
  void TearDown() override {
    SubmissionTest::TearDown();
    xml::SetXsdFolderForTesting(std::nullopt);
    xml::SetDefaultBufferDirForTesting(std::nullopt);
    platform::ReplaceSystemFacts(previousFacts_);
    ResetProxyParams();
    unsetenv("http_proxy");
  }

  // The proxy as the user chose it: in the dialog, or in the environment (percent-encoded).
  void ChooseProxy(const std::string& password) { ChooseProxy(password, proxy_); }
  void ChooseProxy(const std::string& password, const DigestProxy& proxy) {
    if (GetParam() == Route::Environment) {
      const std::string encoded = password == kPassword ? "Ewa%3APW%401" : password;
      setenv("http_proxy",
             ("http://" + std::string(kUser) + ":" + encoded + "@" + proxy.address()).c_str(), 1);
      return;
    }
    settings::THaldenLIBInternetSettings settings;
    settings.FProxy.SetAsString(proxy.address());
    settings.FUserName = kUser;
    settings.FPassword = password;
    settings.FUseUserProxy = true;
    platform::Registry().writeString(settings::kInternetKey, settings::kSettingsValue,
                                     settings.GetasString());
  }

  // XMLFileValidate of a document of the site's form: the result and the report.
  std::pair<bool, std::string> Validate() {
    const std::filesystem::path file = work() / "proba.xml";
    WriteFile(file, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<JPK xmlns=\"" + site_.origin() +
                        "/wzor/\"><Naglowek><KodFormularza kodSystemowy=\"PROBA (1)\" "
                        "wersjaSchemy=\"1-0\">PROBA</KodFormularza></Naglowek></JPK>\n");
    const char16_t* report = nullptr;
    const bool valid = XMLFileValidate(platform::Utf8ToUtf16(file.string()).c_str(), &report) != 0;
    return {valid, report ? platform::Utf16ToUtf8(report) : std::string()};
  }

  // FinalizeDLL, then the next load as a host starts it: its first call starts the module, and
  // the host gives the gateway's trust and key again. The proxy stays chosen (stored or in the
  // environment).
  void NextLoad() {
    FinalizeDLL();
    const std::u16string ca = platform::Utf8ToUtf16(gateway_->caFile().string());
    SetCertFile(ca.c_str(), u"MFCERT");
    SetCertFile(ca.c_str(), u"HTTPSCERT");
    SetPublicKeyFile(platform::Utf8ToUtf16(gateway_->gatewayKeyFile().string()).c_str(), u"");
    StartWindowAwareUnit();
  }

  // One submission of a small document: its reference numbers.
  std::vector<std::string> SubmitOne() {
    UseCredential(Credential::CertBytes);
    Queue(InMemory("JPK_V7M_2026_02.xml", JpkDocument()));
    void* session = Submit(true, Credential::CertBytes);
    if (session == nullptr) return {};
    return WaitNumbers(session);
  }

  DigestProxy proxy_{{kUser, kPassword}};
  DigestProxy basicProxy_{{.user = kUser, .password = kPassword, .basicOnly = true}};
  LoopbackServer site_{
      [this](const SeenRequest& request) { return SchemaSite(request, site_.origin()); }};
  TempDir buffer_;
  std::shared_ptr<const platform::SystemFacts> previousFacts_;
};

TEST_P(DigestProxyForEveryRequest, AValidationAndASubmissionGoThroughIt) {
  ChooseProxy(kPassword);
  const auto [valid, report] = Validate();
  EXPECT_TRUE(valid) << report;
  EXPECT_THAT(report, HasSubstr("nie wykazała błędów"));
  EXPECT_EQ(site_.requests().size(), 2u);  // the namespace page, the schema

  const std::vector<std::string> numbers = SubmitOne();
  EXPECT_EQ(numbers.size(), 1u) << LastError().second;
  EXPECT_EQ(LastError().first, 0);

  // Two plain requests and four tunnels (header, parts, finish, status), all in Digest; Basic
  // never went out.
  EXPECT_EQ(proxy_.answered(200), 2 + 4);
  EXPECT_EQ(proxy_.withScheme("Basic"), 0);
  for (const SeenRequest& request : site_.requests())
    EXPECT_FALSE(request.has("proxy-authorization"));
}

// What a proxy asked for outlives FinalizeDLL. The Digest proxy hears no Basic in either load;
// the one that asks for Basic alone is asked without credentials once in the process, and from
// then on, in the next load too, gets Basic at once.
TEST_P(DigestProxyForEveryRequest, WhatAProxyAskedForOutlivesFinalizeDLL) {
  for (const DigestProxy* proxy : {&proxy_, &basicProxy_}) {
    ChooseProxy(kPassword, *proxy);
    for (int load = 0; load < 2; ++load) {
      SCOPED_TRACE(proxy == &proxy_ ? "Digest" : "Basic");
      EXPECT_EQ(SubmitOne().size(), 1u) << LastError().second;
      NextLoad();
    }
  }
  // Four tunnels a submission (header, parts, finish, status).
  EXPECT_EQ(proxy_.answered(200), 2 * 4);
  EXPECT_EQ(proxy_.withScheme("Basic"), 0);
  EXPECT_EQ(basicProxy_.answered(200), 2 * 4);
  ASSERT_FALSE(basicProxy_.requests().empty());
  EXPECT_EQ(basicProxy_.requests().front().authorizationScheme(), "");
  EXPECT_EQ(basicProxy_.answered(407), 1);
  EXPECT_EQ(basicProxy_.withScheme("Basic"), 2 * 4);
}

TEST_P(DigestProxyForEveryRequest, ARefusedPasswordIsToldAlikeAndNothingGoesAround) {
  ChooseProxy("Wrong-PW");
  const auto [valid, report] = Validate();
  EXPECT_FALSE(valid);
  EXPECT_THAT(report, HasSubstr(kRefused));
  EXPECT_THAT(report, Not(HasSubstr("Wrong-PW")));

  EXPECT_TRUE(SubmitOne().empty());
  const auto [code, text] = LastError();
  EXPECT_EQ(code, -4);
  EXPECT_THAT(text, HasSubstr(std::string("SendXML: -4: ") + kRefused));
  EXPECT_THAT(text, Not(HasSubstr("Wrong-PW")));

  EXPECT_TRUE(site_.requests().empty());
  EXPECT_TRUE(emulator().requests().empty());
}

INSTANTIATE_TEST_SUITE_P(Routes, DigestProxyForEveryRequest,
                         ::testing::Values(Route::StoredOwnProxy, Route::Environment),
                         [](const ::testing::TestParamInfo<Route>& info) {
                           return info.param == Route::Environment ? "Environment"
                                                                   : "StoredOwnProxy";
                         });

}  // namespace
}  // namespace qerlin::test
