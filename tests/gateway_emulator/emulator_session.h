// Test helpers around the emulator: a running emulator that the library's gateway and storage
// connections point at and trust, and a stand-in for a session's worker.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "gateway/gateway_client.h"
#include "gateway/tls_trust.h"
#include "gateway_emulator.h"
#include "hand_made_submission.h"
#include "packaging/worker_context.h"
#include "platform/loop/message_box.h"
#include "support/test_support.h"

namespace qerlin::gateway {

inline std::filesystem::path InitUploadSchema() {
  return test::SharedDataDir() / "jpk_vat_api" / "initupload.xsd";
}

// Starts an emulator, points both gateway origins at it and trusts its CA for gateway and storage
// connections (as SetCertFile with "MFCERT" and "HTTPSCERT" does). Undoes it all when it goes.
class EmulatorSession {
 public:
  explicit EmulatorSession(const std::string& scenario = "ok", size_t keepAliveRequests = 100)
      : emulator_(GatewayEmulatorOptions{.schemaFile = InitUploadSchema(),
                                         .scenario = scenario,
                                         .keepAliveRequests = keepAliveRequests}) {
    emulator_.writeFiles(dir_.path());
    setenv("QERLINUI_GATEWAY_URL", emulator_.origin().c_str(), 1);
    setenv("QERLINUI_GATEWAY_URL_TEST", emulator_.origin().c_str(), 1);
    ResetTlsTrust();
    AddTrustedCertFile(TrustKind::Gateway, caFile().string());
    AddTrustedCertFile(TrustKind::Storage, caFile().string());
    platform::TakeRecordedMessageBoxes();
  }
  ~EmulatorSession() {
    unsetenv("QERLINUI_GATEWAY_URL");
    unsetenv("QERLINUI_GATEWAY_URL_TEST");
    ResetTlsTrust();
  }

  GatewayEmulator& emulator() { return emulator_; }
  GatewayEmulator* operator->() { return &emulator_; }
  std::filesystem::path caFile() const { return dir_.path() / "ca.pem"; }
  std::filesystem::path gatewayKeyFile() const { return dir_.path() / "gateway-key.pem"; }
  const std::filesystem::path& dir() const { return dir_.path(); }

 private:
  test::TempDir dir_;
  GatewayEmulator emulator_;
};

// A session's worker as the gateway steps see it: records upload positions and may ask for a
// break from inside one.
class TestWorker : public WorkerContext {
 public:
  TProgressRec& progress() override { return progress_; }
  void notifyProgress() override { ++notifications; }
  void reportStep(const std::string& step) override { steps.push_back(step); }
  std::string& errorMsg() override { return errorMsg_; }
  void setSessionError(int32_t code, const std::string& text) override {
    sessionError = {code, text};
  }
  void uploadPosition(int64_t current, int64_t partIndex) override {
    positions.emplace_back(partIndex, current);
    if (onUploadPosition) onUploadPosition(*this, current, partIndex);
  }
  bool stopRequested() const override { return stop; }

  std::function<void(TestWorker&, int64_t current, int64_t partIndex)> onUploadPosition;
  std::vector<std::pair<int64_t, int64_t>> positions;  // (part, bytes sent)
  std::vector<std::string> steps;
  int notifications = 0;
  std::pair<int32_t, std::string> sessionError;
  bool stop = false;

 private:
  TProgressRec progress_;
  std::string errorMsg_;
};

// The three gateway steps of one document, as the pipeline runs them, stopping at the first
// that fails.
struct UploadRun {
  int sendXml = 0;
  std::optional<nlohmann::ordered_json> answer;
  bool sent = false;
  std::string referenceNumber;
  std::vector<std::string> blobNames;
  int finish = 0;
  std::string errMsg;
};

inline UploadRun RunUpload(const HandMadeSubmission& submission, const GatewayCall& call) {
  UploadRun run;
  run.sendXml = SendXML(call, submission.header, run.answer, run.errMsg);
  if (run.sendXml != 200) return run;
  run.sent = SendBlobs(call, run.answer ? &*run.answer : nullptr, submission.parts,
                       run.referenceNumber, run.errMsg, run.blobNames);
  if (!run.sent) return run;
  run.finish = FinishUpload(call, run.referenceNumber, run.blobNames, run.errMsg);
  return run;
}

}  // namespace qerlin::gateway
