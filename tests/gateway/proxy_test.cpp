// Gateway and storage requests through an HTTP proxy with basic authentication: a tinyproxy that
// the test starts on 127.0.0.1 with a configuration of its own, and whose log shows what went
// through it.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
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
  EXPECT_EQ(ConnectsTo(*proxy_, emulator().origin()), 3);  // header, finish, status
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
  EXPECT_EQ(ConnectsTo(*proxy_, emulator().origin()), 2);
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
// speak, and never repeats the credentials; a proxy that offers Basic is asked only once.
TEST(ProxyRefusal, TellsWhyTheProxyRefusedInPolish) {
  struct Case {
    const char* challenge;
    const char* user;
    const char* text;
    int requests;
  } cases[] = {
      {"Proxy-Authenticate: Basic realm=\"lan\"\r\n", "ewa",
       "Serwer proxy odrzucił nazwę użytkownika lub hasło.", 1},
      {"Proxy-Authenticate: Basic realm=\"lan\"\r\n", "",
       "Serwer proxy wymaga nazwy użytkownika i hasła.", 1},
      {"Proxy-Authenticate: Digest realm=\"lan\", nonce=\"abc\", qop=\"auth\"\r\n", "ewa",
       "Serwer proxy odrzucił nazwę użytkownika lub hasło.", 3},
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

std::string Md5Hex(const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest, &length, EVP_md5(), nullptr);
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 15];
  }
  return hex;
}

// The value of `name` in a Digest Proxy-Authorization line, quoted or not.
std::string DigestField(const std::string& request, const std::string& name) {
  const std::size_t line = request.find("Proxy-Authorization: Digest ");
  if (line == std::string::npos) return "";
  const std::size_t end = request.find('\r', line);
  for (std::size_t at = request.find(name + "=", line); at < end;
       at = request.find(name + "=", at + 1)) {
    const char before = request[at - 1];
    if (before != ' ' && before != ',') continue;
    std::size_t value = at + name.size() + 1;
    if (request[value] == '"')
      return request.substr(value + 1, request.find('"', value + 1) - value - 1);
    return request.substr(value, request.find_first_of(", \r", value) - value);
  }
  return "";
}

// A proxy that lets through only a Digest (MD5, qop auth) answer made with ewa's password.
std::string DigestGate(const std::string& request) {
  const std::string challenge =
      "Proxy-Authenticate: Digest realm=\"lan\", nonce=\"n0nce\", qop=\"auth\", algorithm=MD5\r\n";
  if (request.find("Proxy-Authorization: Digest ") == std::string::npos)
    return ProxyRefusal(challenge);
  const std::string ha1 = Md5Hex("ewa:lan:Ewa-PW-123");
  const std::string ha2 = Md5Hex("CONNECT:" + DigestField(request, "uri"));
  const std::string expected = Md5Hex(ha1 + ":n0nce:" + DigestField(request, "nc") + ":" +
                                      DigestField(request, "cnonce") + ":auth:" + ha2);
  const bool good = DigestField(request, "username") == "ewa" &&
                    DigestField(request, "nonce") == "n0nce" &&
                    DigestField(request, "response") == expected;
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

}  // namespace
}  // namespace qerlin::gateway
