// What a load's module state keeps for the session and status-question units: the classes a
// session is made of, how a starting session takes its credentials, and the question the status
// threads ask. Apart from those units, so that the module state needs neither of their headers.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace qerlin {

class TMainObj;
class TMainThread;
struct TSignAndSendParams;
struct TOutputRec;

// Factories standing for MainObjClass and MainThreadClass; the window-aware unit replaces them.
using MainObjFactory = std::function<std::unique_ptr<TMainObj>()>;
using MainThreadFactory = std::function<std::unique_ptr<TMainThread>(TMainObj&)>;

// Fills a session's key, password, key data and authorizing-data document from the holders,
// on the host thread, when the session starts.
using CredentialsProvider = std::function<void(bool testMode, TSignAndSendParams& params)>;

// Asks the gateway once: the HTTP status, -20000 when the question failed, 0 when cancelled.
using StatusQuery =
    std::function<int32_t(bool testMode, TOutputRec& output, const std::string& referenceNumber,
                          const std::atomic<bool>& cancel)>;

}  // namespace qerlin
