// Gateway and storage requests through an HTTP proxy with basic authentication: a tinyproxy that
// the test starts on 127.0.0.1 with a configuration of its own, and whose log shows what went
// through it.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "credentials/engine_lock.h"
#include "credentials/last_error.h"
#include "emulator_session.h"
#include "settings/proxy_params.h"
#include "settings/settings_hook.h"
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

}  // namespace
}  // namespace qerlin::gateway
