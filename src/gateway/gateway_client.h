// The conversation with the document gateway (REST over HTTPS, JSON answers) and with the
// storage service whose upload addresses the gateway hands out: posting the signed header,
// putting the encrypted parts, finishing the upload and asking for a document's status.
#pragma once

#include <atomic>
#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "packaging/types.h"
#include "packaging/worker_context.h"
#include "platform/net/http_client.h"

namespace qerlin {

// Every small JSON request of the gateway (InitUploadSigned, FinishUpload, Status) ends within
// this time, however its answer comes in.
inline constexpr std::chrono::milliseconds kGatewayRequestDeadline{std::chrono::seconds(120)};
// The upload of a part fails once it moves less than 1 KiB a second over a minute.
inline constexpr platform::LowSpeedLimit kStorageTransferLowSpeed{1024, std::chrono::seconds(60)};

// The gateway's small requests, each with a deadline of its own (a test shortens only the one
// whose answer it delays).
enum class GatewayRequest { InitUpload, FinishUpload, Status };

struct GatewayLimits {
  std::chrono::milliseconds initUploadDeadline = kGatewayRequestDeadline;
  std::chrono::milliseconds finishUploadDeadline = kGatewayRequestDeadline;
  std::chrono::milliseconds statusDeadline = kGatewayRequestDeadline;
  platform::LowSpeedLimit transferLowSpeed = kStorageTransferLowSpeed;

  std::chrono::milliseconds deadlineOf(GatewayRequest kind) const {
    switch (kind) {
      case GatewayRequest::InitUpload:
        return initUploadDeadline;
      case GatewayRequest::FinishUpload:
        return finishUploadDeadline;
      case GatewayRequest::Status:
        return statusDeadline;
    }
    return kGatewayRequestDeadline;
  }
};
// The limits in force: the constants above unless a test replaced them.
GatewayLimits CurrentGatewayLimits();
#ifdef QERLINUI_TEST_HOOKS
// Replaces the limits (tests make them short); nullopt restores the constants.
void SetGatewayLimitsForTesting(std::optional<GatewayLimits> limits);
#endif  // QERLINUI_TEST_HOOKS

// Who is asking.
struct GatewayCall {
  bool testMode = false;
  bool enableValidateSignInTestMode = false;
  // Progress, UserBreak and stopRequested of the session's worker; null for status questions.
  WorkerContext* worker = nullptr;
  // Ends the transfer at once when set (status threads, module shutdown).
  const std::atomic<bool>* cancel = nullptr;
};

// The gateway's origin for the mode (scheme and host, no trailing slash). The environment
// variables QERLINUI_GATEWAY_URL and QERLINUI_GATEWAY_URL_TEST replace the built-in ones; they
// are read at each call.
std::string BaseURL(bool testMode);
// The address of InitUploadSigned with the test-mode query.
std::string GetInitUploadURL(bool testMode, bool enableValidateSignInTestMode);
// The address of one status question (the number is percent-encoded as a path segment).
std::string GetStatusURL(bool testMode, const std::string& referenceNumber);

// Posts the signed header (UTF-8 bytes) to InitUploadSigned (no lock held while it waits).
// 200 with `answer` set; otherwise the HTTP status (on 400 the gateway's "Code"), or -4 when the
// request failed, with `errMsg` set.
int SendXML(const GatewayCall& call, const std::string& headerBytes,
            std::optional<nlohmann::ordered_json>& answer, std::string& errMsg);

// Puts every part to the storage address the answer lists for it, in order. True when every
// part was stored (the storage answered 2xx); it stops at the first part that was not.
// `referenceNumber` is taken from the answer first (without blanks around it; an answer whose
// number is missing or holds a control character is an incorrect answer), `blobNames` gets one
// entry per part.
bool SendBlobs(const GatewayCall& call, const nlohmann::ordered_json* answer,
               const TSendDataArray& parts, std::string& referenceNumber, std::string& errMsg,
               std::vector<std::string>& blobNames);

// Posts FinishUpload (no lock held while it waits). 200 on success; otherwise the HTTP
// status, -6 when the request failed, or 0 when it failed while UserBreak is set (`errMsg` then
// untouched).
int FinishUpload(const GatewayCall& call, const std::string& referenceNumber,
                 const std::vector<std::string>& blobNames, std::string& errMsg);

// One status question: the HTTP status of the answer, -20000 when the request or the conversion
// of "Code" failed, 0 when it was cancelled. Fills `output` from a JSON answer (200: FStatus,
// FStatusText, FUPO from "Code", "Description", "Upo"; any other status: FStatus and FStatusText
// from "Errors" and "Message").
int GetStatus(const GatewayCall& call, TOutputRec& output, const std::string& referenceNumber);

}  // namespace qerlin
