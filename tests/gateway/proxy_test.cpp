// Gateway and storage requests through an HTTP proxy with basic authentication: a tinyproxy that
// the test starts on 127.0.0.1 with a configuration of its own, and whose log shows what went
// through it.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "credentials/engine_lock.h"
#include "credentials/last_error.h"
#include "emulator_session.h"
#include "platform/net/http_client.h"
#include "settings/proxy_params.h"
#include "settings/settings_hook.h"
#include "support/digest_proxy.h"
#include "support/test_support.h"
#include "support/test_timeouts.h"
#include "support/tinyproxy.h"

namespace qerlin::gateway {
namespace {

using Json = nlohmann::ordered_json;

// How many tunnels the proxy was asked for to the origin's host and port.
int ConnectsTo(const test::TinyProxy& proxy, const std::string& origin) {
  return proxy.requestsContaining("CONNECT " + origin.substr(std::string("https://").size()) + " ");
}
int AllConnects(const test::TinyProxy& proxy) { return proxy.requestsContaining("): CONNECT "); }

class ThroughProxy : public ::testing::Test {
 protected:
  void SetUp() override {
    QERLIN_REQUIRE_SHARED_DATA("jpk_vat_api/initupload.xsd");
    if (!test::TinyProxy::Installed())
      GTEST_SKIP() << "tinyproxy is not installed (Debian package tinyproxy)";
    session_ = std::make_unique<EmulatorSession>();
    proxy_ = std::make_unique<test::TinyProxy>(session_->dir(), "user", "pass");
    ASSERT_TRUE(proxy_->running()) << proxy_->output();
    HandMadeSubmissionOptions options;
    options.partCount = 2;
    options.gatewayCertificatePem = session_->emulator().gatewayKeyCertificatePem();
    options.authData = "<DaneAutoryzujace/>";
    upload_ = MakeHandMadeSubmission(options);
  }

  void TearDown() override {
    // An enabled record without a server means no proxy.
    SetProxyParams(true, "", "", "", 0);
    SetProxyParams(false, "", "", "", 0);
    SetLoadInternetSettingsProc(nullptr);
    proxy_.reset();
  }

  GatewayEmulator& emulator() { return session_->emulator(); }

  std::unique_ptr<EmulatorSession> session_;
  std::unique_ptr<test::TinyProxy> proxy_;
  HandMadeSubmission upload_;
  GatewayCall call_{.testMode = true};
};

TEST_F(ThroughProxy, EveryGatewayAndStorageRequestGoesThroughTheHttpsProxy) {
  SetProxyParams(true, "user", "pass", "127.0.0.1", proxy_->port());
  UploadRun run = RunUpload(upload_, call_);
  ASSERT_EQ(run.finish, 200) << run.errMsg;
  TOutputRec output;
  EXPECT_EQ(GetStatus(call_, output, run.referenceNumber), 200);
  EXPECT_EQ(output.FStatus, 200);
  // Header, finish, status; the header's once more, as the first tunnel asked for no credentials
  // until tinyproxy named Basic, which the later ones send at once.
  EXPECT_EQ(ConnectsTo(*proxy_, emulator().origin()), 4);
  // Both parts through one tunnel: the storage keeps the connection open.
  EXPECT_EQ(ConnectsTo(*proxy_, emulator().storageOrigin()), 1);
}

TEST_F(ThroughProxy, AWrongProxyPasswordFailsTheRequest) {
  SetProxyParams(true, "user", "wrong", "127.0.0.1", proxy_->port());
  std::optional<Json> answer;
  std::string errMsg;
  EXPECT_EQ(SendXML(call_, upload_.header, answer, errMsg), -4);
  EXPECT_FALSE(errMsg.empty());
  EXPECT_TRUE(emulator().requests().empty());
}

TEST_F(ThroughProxy, OnlyAnHttpProxyLeavesHttpsRequestsDirect) {
  SetProxyParams(false, "user", "pass", "127.0.0.1", proxy_->port());
  UploadRun run = RunUpload(upload_, call_);
  ASSERT_EQ(run.finish, 200) << run.errMsg;
  EXPECT_EQ(AllConnects(*proxy_), 0);
}

TEST_F(ThroughProxy, TheSettingsHookRunsBeforeEveryClientAndItsProxyCounts) {
  int calls = 0;
  SetLoadInternetSettingsProc([&] {
    ++calls;
    SetProxyParams(true, "user", "pass", "127.0.0.1", proxy_->port());
  });
  UploadRun run = RunUpload(upload_, call_);
  ASSERT_EQ(run.finish, 200) << run.errMsg;
  EXPECT_EQ(calls, 3);  // header, storage client, finish
  // Header and finish; the header's once more, without credentials until tinyproxy named Basic.
  EXPECT_EQ(ConnectsTo(*proxy_, emulator().origin()), 2 + 1);
  EXPECT_EQ(ConnectsTo(*proxy_, emulator().storageOrigin()), 1);  // the parts share it
}

// A proxy on loopback that answers each tunnel request with what `answer` makes of it, then
// closes the connection.
class ScriptedProxy {
 public:
  using Answer = std::function<std::string(const std::string& request)>;
  explicit ScriptedProxy(Answer answer) : answer_(std::move(answer)) {
    fd_ = qerlin::test::ListenOnLoopback(port_);
    thread_ = std::thread([this] { Serve(); });
  }
  ~ScriptedProxy() {
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    thread_.join();
  }
  ScriptedProxy(const ScriptedProxy&) = delete;
  ScriptedProxy& operator=(const ScriptedProxy&) = delete;
  int port() const { return port_; }
  int requests() const { return requests_; }

 private:
  void Serve() {
    for (;;) {
      const int client = accept(fd_, nullptr, nullptr);
      if (client < 0) return;
      std::string request;
      char buffer[1024];
      while (request.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = read(client, buffer, sizeof buffer);
        if (n <= 0) break;
        request.append(buffer, static_cast<size_t>(n));
      }
      if (!request.empty()) {
        ++requests_;
        const std::string answer = answer_(request);
        (void)!write(client, answer.data(), answer.size());
      }
      close(client);
    }
  }
  Answer answer_;
  std::atomic<int> requests_{0};
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

std::string ProxyRefusal(const std::string& challenge) {
  return "HTTP/1.1 407 Proxy Authentication Required\r\n" + challenge +
         "Content-Length: 0\r\nConnection: close\r\n\r\n";
}

// A refusal tells a refused password from a missing one and from a scheme the library does not
// speak, and never repeats the credentials. A proxy nobody knows is first asked without them, and
// answered once in the scheme its 407 names.
TEST(ProxyRefusal, TellsWhyTheProxyRefusedInPolish) {
  struct Case {
    const char* challenge;
    const char* user;
    const char* text;
    int requests;
  } cases[] = {
      {"Proxy-Authenticate: Basic realm=\"lan\"\r\n", "ewa",
       "Serwer proxy odrzucił nazwę użytkownika lub hasło.", 2},
      {"Proxy-Authenticate: Basic realm=\"lan\"\r\n", "",
       "Serwer proxy wymaga nazwy użytkownika i hasła.", 1},
      {"Proxy-Authenticate: Digest realm=\"lan\", nonce=\"abc\", qop=\"auth\"\r\n", "ewa",
       "Serwer proxy odrzucił nazwę użytkownika lub hasło.", 2},
      {"Proxy-Authenticate: Kerberos-X\r\n", "ewa",
       "Serwer proxy wymaga uwierzytelnienia w sposób, którego biblioteka nie obsługuje "
       "(obsługiwane: Basic, Digest, NTLM, Negotiate).",
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.challenge);
    ScriptedProxy proxy([&](const std::string&) { return ProxyRefusal(c.challenge); });
    platform::HttpRequest request;
    request.url = "https://127.0.0.1:9/";
    request.proxy = platform::HttpProxy{"127.0.0.1", proxy.port(), c.user, "Dave-PW-777", ""};
    const platform::HttpResult result = platform::PerformHttpRequest(request);
    EXPECT_FALSE(result.answered());
    EXPECT_EQ(result.error, c.text);
    EXPECT_EQ(proxy.requests(), c.requests);
  }
}

// A proxy that lets through only a Digest (MD5, qop auth) answer made with ewa's password.
std::string DigestGate(const std::string& request) {
  const std::string challenge =
      "Proxy-Authenticate: Digest realm=\"lan\", nonce=\"n0nce\", qop=\"auth\", algorithm=MD5\r\n";
  const std::string name = "Proxy-Authorization: ";
  const size_t line = request.find(name);
  const std::string authorization =
      line == std::string::npos
          ? ""
          : request.substr(line + name.size(), request.find('\r', line) - line - name.size());
  const bool good =
      test::DigestAnswerIsRight(authorization, "CONNECT", "ewa", "Ewa-PW-123", "lan", "n0nce");
  return good ? "HTTP/1.1 200 Connection established\r\n\r\n" : ProxyRefusal(challenge);
}

// A proxy that wants Digest is answered with it: the right password opens the tunnel (which
// then leads nowhere), a wrong one is told as refused.
TEST(ProxyRefusal, AProxyThatWantsDigestIsAnsweredWithIt) {
  ScriptedProxy proxy(DigestGate);
  platform::HttpRequest request;
  request.url = "https://127.0.0.1:9/";
  request.proxy = platform::HttpProxy{"127.0.0.1", proxy.port(), "ewa", "Ewa-PW-123", ""};
  platform::HttpResult result = platform::PerformHttpRequest(request);
  EXPECT_FALSE(result.answered());
  EXPECT_EQ(result.proxyConnectStatus, 200) << result.error;
  EXPECT_EQ(result.error.find("Serwer proxy"), std::string::npos) << result.error;

  request.proxy->password = "Wrong-PW";
  result = platform::PerformHttpRequest(request);
  EXPECT_EQ(result.proxyConnectStatus, 407);
  EXPECT_EQ(result.error, "Serwer proxy odrzucił nazwę użytkownika lub hasło.");
}

// Gateway and storage requests through a proxy that wants Digest, set by the host.
class ThroughDigestProxy : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    QERLIN_REQUIRE_SHARED_DATA("jpk_vat_api/initupload.xsd");
    session_ = std::make_unique<EmulatorSession>();
    proxy_ = std::make_unique<test::DigestProxy>(
        test::DigestProxy::Options{"ewa", "Ewa-PW-123", /*offerBasicToo=*/GetParam()});
    HandMadeSubmissionOptions options;
    options.partCount = 2;
    options.gatewayCertificatePem = session_->emulator().gatewayKeyCertificatePem();
    options.authData = "<DaneAutoryzujace/>";
    upload_ = MakeHandMadeSubmission(options);
  }
  void TearDown() override {
    SetProxyParams(true, "", "", "", 0);
    SetProxyParams(false, "", "", "", 0);
  }

  std::unique_ptr<EmulatorSession> session_;
  std::unique_ptr<test::DigestProxy> proxy_;
  HandMadeSubmission upload_;
  GatewayCall call_{.testMode = true};
};

// The password never goes out in Basic: the first tunnel asks without credentials, and every
// tunnel is answered in Digest, also where Basic is offered too.
TEST_P(ThroughDigestProxy, AProxyThatAsksForDigestNeverHearsBasic) {
  SetProxyParams(true, "ewa", "Ewa-PW-123", "127.0.0.1", proxy_->port());
  const UploadRun run = RunUpload(upload_, call_);
  ASSERT_EQ(run.finish, 200) << run.errMsg;
  TOutputRec output;
  EXPECT_EQ(GetStatus(call_, output, run.referenceNumber), 200);

  const std::vector<test::DigestProxy::Request> seen = proxy_->requests();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.front().authorizationScheme(), "");
  EXPECT_EQ(proxy_->withScheme("Basic"), 0);
  // Four tunnels: header, parts (one kept connection), finish, status.
  EXPECT_EQ(proxy_->answered(200), 4);
  // Each tunnel is refused once, for the nonce that Digest needs.
  EXPECT_EQ(proxy_->answered(407), 4);
}

INSTANTIATE_TEST_SUITE_P(DigestAlone, ThroughDigestProxy, ::testing::Values(false));
INSTANTIATE_TEST_SUITE_P(BasicOfferedToo, ThroughDigestProxy, ::testing::Values(true));

// Error texts are made of the request's address, the proxy's host and port and the reasons of
// libcurl and the system, never of the credentials: nothing in them is starred, so a password
// "t" leaves every "t" of the text alone, and credentials never show.
TEST(ProxyFailureTexts, CarryNoCredentialsAndStayAsTheyAre) {
  const int silent = test::FreeLoopbackPort();  // nothing listens there
  ScriptedProxy hangsUp([](const std::string&) { return std::string(); });
  ScriptedProxy refuses([](const std::string&) {
    return ProxyRefusal("Proxy-Authenticate: Basic realm=\"lan\"\r\n");
  });
  struct Case {
    const char* name;
    int port;
    const char* url;
  } cases[] = {
      {"nothing listens", silent, "https://127.0.0.1:9/"},
      {"tunnel closed at once", hangsUp.port(), "https://127.0.0.1:9/"},
      {"plain request closed at once", hangsUp.port(), "http://127.0.0.1:9/"},
      {"refused", refuses.port(), "https://127.0.0.1:9/"},
  };
  // Every run of digits as one mark: a text may tell how many milliseconds a connect took.
  auto withoutNumbers = [](const std::string& text) {
    std::string out;
    for (const char c : text)
      if (!std::isdigit(static_cast<unsigned char>(c)) || out.empty() || out.back() != '#')
        out += std::isdigit(static_cast<unsigned char>(c)) ? '#' : c;
    return out;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::HttpRequest request;
    request.url = c.url;
    request.proxy = platform::HttpProxy{"127.0.0.1", c.port, "Ewa-User", "Ewa-PW-1", ""};
    const platform::HttpResult plain = platform::PerformHttpRequest(request);
    ASSERT_FALSE(plain.answered());
    EXPECT_EQ(plain.error.find("Ewa-User"), std::string::npos) << plain.error;
    EXPECT_EQ(plain.error.find("Ewa-PW-1"), std::string::npos) << plain.error;

    request.proxy->userName = "t";
    request.proxy->password = "t";
    const platform::HttpResult tees = platform::PerformHttpRequest(request);
    EXPECT_EQ(withoutNumbers(tees.error), withoutNumbers(plain.error));
    EXPECT_NE(tees.error.find('t'), std::string::npos) << tees.error;
  }
}

}  // namespace
}  // namespace qerlin::gateway
