// Gateway and storage requests through an HTTP proxy with basic authentication: a tinyproxy that
// the test starts on 127.0.0.1 with a configuration of its own, and whose log shows what went
// through it.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

#include "credentials/engine_lock.h"
#include "credentials/last_error.h"
#include "emulator_session.h"
#include "settings/proxy_params.h"
#include "settings/settings_hook.h"
#include "support/test_timeouts.h"

extern char** environ;

namespace qerlin::gateway {
namespace {

using Json = nlohmann::ordered_json;

bool Listens(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return ok;
}

std::string TinyproxyProgram() {
  for (const char* candidate :
       {"/usr/bin/tinyproxy", "/usr/sbin/tinyproxy", "/usr/local/bin/tinyproxy"})
    if (access(candidate, X_OK) == 0) return candidate;
  return {};
}

// A tinyproxy of the test's own, ended (by its process id) when the object goes.
class TinyProxy {
 public:
  TinyProxy(const std::filesystem::path& dir, const std::string& user, const std::string& password)
      : log_(dir / "tinyproxy.log") {
    port_ = test::FreeLoopbackPort();
    const auto config = dir / "tinyproxy.conf";
    test::WriteText(config, "Port " + std::to_string(port_) +
                                "\nListen 127.0.0.1\nTimeout 30\nMaxClients 20\nAllow 127.0.0.1\n"
                                "LogFile \"" +
                                log_.string() +
                                "\"\nLogLevel Info\nDisableViaHeader Yes\n"
                                "BasicAuth " +
                                user + " " + password + "\n");
    const std::string program = TinyproxyProgram();
    const std::string configText = config.string();
    char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>("-d"),
                    const_cast<char*>("-c"), const_cast<char*>(configText.c_str()), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string output = (dir / "tinyproxy.out").string();
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, environ) != 0) pid_ = 0;
    posix_spawn_file_actions_destroy(&actions);
    if (pid_ > 0) test::EventuallyTrue([this] { return Listens(port_); }, std::chrono::seconds(5));
  }

  ~TinyProxy() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    for (int i = 0; i < 200; ++i) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }

  bool running() const { return pid_ > 0 && Listens(port_); }
  int port() const { return port_; }
  // How many tunnels were asked for to 127.0.0.1:<port>.
  int connectsTo(const std::string& origin) const {
    const std::string wanted = "CONNECT " + origin.substr(std::string("https://").size()) + " ";
    const std::string log = test::ReadFile(log_);
    int count = 0;
    for (size_t at = log.find(wanted); at != std::string::npos; at = log.find(wanted, at + 1))
      ++count;
    return count;
  }
  int allConnects() const {
    const std::string log = test::ReadFile(log_);
    int count = 0;
    for (size_t at = log.find("): CONNECT "); at != std::string::npos;
         at = log.find("): CONNECT ", at + 1))
      ++count;
    return count;
  }

 private:
  std::filesystem::path log_;
  int port_ = 0;
  pid_t pid_ = 0;
};

class ThroughProxy : public ::testing::Test {
 protected:
  void SetUp() override {
    QERLIN_REQUIRE_SHARED_DATA("jpk_vat_api/initupload.xsd");
    if (TinyproxyProgram().empty())
      GTEST_SKIP() << "tinyproxy is not installed (Debian package tinyproxy)";
    session_ = std::make_unique<EmulatorSession>();
    proxy_ = std::make_unique<TinyProxy>(session_->dir(), "user", "pass");
    ASSERT_TRUE(proxy_->running()) << test::ReadFile(session_->dir() / "tinyproxy.out");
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
  std::unique_ptr<TinyProxy> proxy_;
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
  EXPECT_EQ(proxy_->connectsTo(emulator().origin()), 3);  // header, finish, status
  // Both parts through one tunnel: the storage keeps the connection open.
  EXPECT_EQ(proxy_->connectsTo(emulator().storageOrigin()), 1);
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
  EXPECT_EQ(proxy_->allConnects(), 0);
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
  EXPECT_EQ(proxy_->connectsTo(emulator().origin()), 2);
  EXPECT_EQ(proxy_->connectsTo(emulator().storageOrigin()), 1);  // the parts share it
}

}  // namespace
}  // namespace qerlin::gateway
