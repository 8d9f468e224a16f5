// Certificate checks on real connections to the emulator's gateway and storage servers.
#include <gtest/gtest.h>

#include <memory>

#include "emulator_session.h"

namespace qerlin::gateway {
namespace {

using Json = nlohmann::ordered_json;

std::string Refusal(const std::string& reasons) {
  // The refusal text is built the same way as the box text in the certificate-check tests, for the
  // emulator's address.
  return "Wystąpił problem \"" + reasons + "\" z certyfikatem strony 127.0.0.1.";
}

class TlsConnection : public ::testing::Test {
 protected:
  void SetUp() override {
    QERLIN_REQUIRE_SHARED_DATA("jpk_vat_api/initupload.xsd");
    session_ = std::make_unique<EmulatorSession>();
    HandMadeSubmissionOptions options;
    // The submission is built with the emulator's gateway certificate and placeholder
    // authorisation data.
    options.gatewayCertificatePem = session_->emulator().gatewayKeyCertificatePem();
    options.authData = "<DaneAutoryzujace/>";
    upload_ = MakeHandMadeSubmission(options);
  }

  // The one box shown since the last call; its text.
  std::string takeBox() {
    auto boxes = platform::TakeRecordedMessageBoxes();
    // Any count other than one is returned as text, so the EXPECT that compares the result fails
    // with the count instead of indexing past the end.
    if (boxes.size() != 1) return "boxes: " + std::to_string(boxes.size());
    EXPECT_EQ(boxes[0].caption, "UWAGA!");
    EXPECT_EQ(boxes[0].icon, platform::MessageBoxIcon::Error);
    return boxes[0].text;
  }

  std::unique_ptr<EmulatorSession> session_;
  HandMadeSubmission upload_;
  GatewayCall call_{.testMode = true};
};

TEST_F(TlsConnection, TheGatewaysCertificateIsCheckedOnEveryRequest) {
  struct Case {
    const char* scenario;
    int result;
    std::string errMsg;
  } cases[] = {
      {"tls-gateway-unknown-ca", -4, Refusal("Unknown CA")},
      {"tls-gateway-other-host", -4, Refusal("Identity mismatch")},
      {"tls-gateway-expired", -4, Refusal("Expiried")},
      {"tls-gateway-intermediate", 200, "untouched"},
  };
  for (const Case& c : cases) {
    session_->emulator().setScenario(c.scenario);
    // Twice: no TLS session is resumed past the check.
    for (int round = 0; round < 2; ++round) {
      std::optional<Json> answer;
      std::string errMsg = "untouched";
      EXPECT_EQ(SendXML(call_, upload_.header, answer, errMsg), c.result) << c.scenario;
      EXPECT_EQ(errMsg, c.errMsg) << c.scenario;
      if (c.result != 200) {
        EXPECT_EQ(takeBox(), c.errMsg) << c.scenario;
      }
    }
  }
  // Each refusal showed exactly one box, which takeBox consumed, so nothing is left over.
  EXPECT_TRUE(platform::TakeRecordedMessageBoxes().empty());

  // The status question and the finish are gateway requests too.
  session_->emulator().setScenario("tls-gateway-unknown-ca");
  TOutputRec output;
  // A refused status request returns -20000 and a refused finish returns -6, and each shows its
  // own box.
  EXPECT_EQ(GetStatus(call_, output, "0000"), -20000);
  EXPECT_EQ(takeBox(), Refusal("Unknown CA"));
  std::string errMsg;
  EXPECT_EQ(FinishUpload(call_, "0000", {"b"}, errMsg), -6);
  EXPECT_EQ(errMsg, Refusal("Unknown CA"));
  EXPECT_EQ(takeBox(), Refusal("Unknown CA"));
}

TEST_F(TlsConnection, AnUnknownIssuerAndAWrongHostGiveBothReasons) {
  // After the reset only the unrelated CA is trusted for the gateway, so the other-host scenario
  // fails on both the issuer and the name.
  ResetTlsTrust();
  test::WriteText(session_->dir() / "other-ca.pem", test::MakeCa("Other CA").certificatePem());
  AddTrustedCertFile(TrustKind::Gateway, (session_->dir() / "other-ca.pem").string());
  session_->emulator().setScenario("tls-gateway-other-host");
  std::optional<Json> answer;
  std::string errMsg;
  EXPECT_EQ(SendXML(call_, upload_.header, answer, errMsg), -4);
  EXPECT_EQ(errMsg, Refusal("Unknown CA, Identity mismatch"));
  EXPECT_EQ(takeBox(), errMsg);
}

TEST_F(TlsConnection, StorageConnectionsHaveTheirOwnTrust) {
  session_->emulator().setScenario("tls-storage-unknown-ca");
  UploadRun run = RunUpload(upload_, call_);
  // The gateway request succeeds with 200, but the part is never sent because the storage server's
  // certificate is refused.
  EXPECT_EQ(run.sendXml, 200);
  EXPECT_FALSE(run.sent);
  EXPECT_EQ(run.errMsg, Refusal("Unknown CA"));
  EXPECT_EQ(takeBox(), run.errMsg);

  // Trusting the gateway's CA for the gateway only leaves storage connections untrusted.
  session_->emulator().setScenario("ok");
  ResetTlsTrust();
  // The gateway's CA file is trusted only for TrustKind::Gateway, so the storage connection, which
  // has its own trust, still meets an unknown issuer.
  AddTrustedCertFile(TrustKind::Gateway, session_->caFile().string());
  run = RunUpload(upload_, call_);
  EXPECT_EQ(run.sendXml, 200);
  EXPECT_FALSE(run.sent);
  EXPECT_EQ(run.errMsg, Refusal("Unknown CA"));
  EXPECT_EQ(takeBox(), run.errMsg);
}

TEST_F(TlsConnection, TheCheckAloneDecidesNoCaBundleIsLoadedPerConnection) {
  const platform::TlsHandshakeCounts before = platform::GetTlsHandshakeCounts();
  UploadRun run = RunUpload(upload_, call_);
  ASSERT_EQ(run.finish, 200) << run.errMsg;
  const platform::TlsHandshakeCounts after = platform::GetTlsHandshakeCounts();
  // InitUploadSigned, the part and FinishUpload: three connections over two servers.
  EXPECT_GE(after.contexts - before.contexts, 3u);
  EXPECT_EQ(after.preloadedCertificates, before.preloadedCertificates)
      << "a TLS context came with certificates loaded before the check";
  EXPECT_EQ(after.peerChecks - before.peerChecks, after.contexts - before.contexts);
}

// The parts of one document over a storage server that keeps a connection for two requests.
class StorageConnection : public ::testing::Test {
 protected:
  void SetUp() override {
    QERLIN_REQUIRE_SHARED_DATA("jpk_vat_api/initupload.xsd");
    // The emulator starts in the "ok" scenario, with the second argument as given. The document of
    // about 60 KB is split into five parts.
    session_ = std::make_unique<EmulatorSession>("ok", 2);
    HandMadeSubmissionOptions options;
    options.partCount = 5;
    options.document = R"(<?xml version="1.0"?><JPK>)" + std::string(60000, 'b') + "</JPK>";
    options.gatewayCertificatePem = session_->emulator().gatewayKeyCertificatePem();
    options.authData = "<DaneAutoryzujace/>";
    upload_ = MakeHandMadeSubmission(options);
  }

  // Only PUT requests that the storage answered with 201 count as stored parts.
  size_t storedParts() {
    size_t stored = 0;
    for (const LoggedRequest& request : session_->emulator().requests())
      if (request.method == "PUT" && request.status == 201) ++stored;
    return stored;
  }

  std::unique_ptr<EmulatorSession> session_;
  HandMadeSubmission upload_;
  TestWorker worker_;
  GatewayCall call_{.testMode = true, .worker = &worker_};
};

TEST_F(StorageConnection, PartsShareKeptConnectionsAndEachNewOneIsCheckedAgain) {
  const uint64_t checksBefore = platform::GetTlsHandshakeCounts().peerChecks;
  UploadRun run = RunUpload(upload_, call_);
  ASSERT_EQ(run.finish, 200) << run.errMsg;
  EXPECT_EQ(storedParts(), 5u);
  // Five parts, two a connection.
  EXPECT_EQ(session_->emulator().tlsHandshakes("storage"), 3u);
  const size_t handshakes =
      session_->emulator().tlsHandshakes("storage") + session_->emulator().tlsHandshakes("gateway");
  EXPECT_EQ(platform::GetTlsHandshakeCounts().peerChecks - checksBefore, handshakes);
}

TEST_F(StorageConnection, AServerThatChangesItsCertificateIsRefusedAtTheNextConnection) {
  // The kept connection was checked when it opened; the new one, for the third part, meets a
  // certificate of an unknown issuer.
  worker_.onUploadPosition = [this](TestWorker&, int64_t, int64_t partIndex) {
    // The switch happens only once, while the scenario is still "ok". Parts 0 and 1 travel on the
    // connection that was already checked, so the third part opens a new connection and meets the
    // unknown issuer.
    if (partIndex == 1 && session_->emulator().scenario() == "ok")
      session_->emulator().setScenario("tls-storage-unknown-ca");
  };
  UploadRun run = RunUpload(upload_, call_);
  EXPECT_EQ(run.sendXml, 200);
  EXPECT_FALSE(run.sent);
  EXPECT_EQ(run.errMsg, Refusal("Unknown CA"));
  // The two parts stored before the switch stay stored, and the refusal shows exactly one box.
  EXPECT_EQ(storedParts(), 2u);
  EXPECT_EQ(platform::TakeRecordedMessageBoxes().size(), 1u);
}

}  // namespace
}  // namespace qerlin::gateway
