// Gateway and storage requests through an HTTP proxy with basic authentication: a tinyproxy that
// the test starts on 127.0.0.1 with a configuration of its own, and whose log shows what went
// through it.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "credentials/engine_lock.h"
#include "credentials/last_error.h"
#include "emulator_session.h"
#include "platform/http_client.h"
#include "settings/proxy_params.h"
#include "settings/settings_hook.h"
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

// A proxy on loopback that answers every tunnel request with 407 and the given challenge.
class RefusingProxy {
 public:
  explicit RefusingProxy(std::string challenge) : challenge_(std::move(challenge)) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    listen(fd_, 8);
    thread_ = std::thread([this] { Serve(); });
  }
  ~RefusingProxy() {
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    thread_.join();
  }
  RefusingProxy(const RefusingProxy&) = delete;
  RefusingProxy& operator=(const RefusingProxy&) = delete;
  int port() const { return port_; }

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
      const std::string answer = "HTTP/1.1 407 Proxy Authentication Required\r\n" + challenge_ +
                                 "Content-Length: 0\r\nConnection: close\r\n\r\n";
      (void)!write(client, answer.data(), answer.size());
      close(client);
    }
  }
  std::string challenge_;
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

// A refusal tells a refused password from a missing one and from a scheme the library does not
// speak, and never repeats the credentials.
TEST(ProxyRefusal, TellsWhyTheProxyRefusedInPolish) {
  struct Case {
    const char* challenge;
    const char* user;
    const char* text;
  } cases[] = {
      {"Proxy-Authenticate: Basic realm=\"lan\"\r\n", "ewa",
       "Serwer proxy odrzucił nazwę użytkownika lub hasło."},
      {"Proxy-Authenticate: Basic realm=\"lan\"\r\n", "",
       "Serwer proxy wymaga nazwy użytkownika i hasła."},
      {"Proxy-Authenticate: Digest realm=\"lan\", nonce=\"abc\", qop=\"auth\"\r\n", "ewa",
       "Serwer proxy wymaga uwierzytelnienia w sposób, którego biblioteka nie obsługuje "
       "(obsługiwane: Basic)."},
      {"Proxy-Authenticate: Kerberos-X\r\n", "ewa",
       "Serwer proxy wymaga uwierzytelnienia w sposób, którego biblioteka nie obsługuje "
       "(obsługiwane: Basic)."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.challenge);
    RefusingProxy proxy(c.challenge);
    platform::HttpRequest request;
    request.url = "https://127.0.0.1:9/";
    request.proxy = platform::HttpProxy{"127.0.0.1", proxy.port(), c.user, "Dave-PW-777", ""};
    const platform::HttpResult result = platform::PerformHttpRequest(request);
    EXPECT_FALSE(result.answered());
    EXPECT_EQ(result.error, c.text);
  }
}

}  // namespace
}  // namespace qerlin::gateway
