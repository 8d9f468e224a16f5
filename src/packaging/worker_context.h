// What the steps of a submission (document source, packaging, gateway requests) need of the
// session's worker that runs them. The worker implements it; tests and benchmarks supply
// their own.
#pragma once

#include <cstdint>
#include <string>

#include "packaging/types.h"

namespace qerlin {

class WorkerContext {
 public:
  virtual ~WorkerContext() = default;

  // The session's progress record; written only on the worker thread.
  virtual TProgressRec& progress() = 0;
  // Reports the progress record to the host (NotifyProgress); may set progress().UserBreak.
  virtual void notifyProgress() = 0;
  // Builds a step's progress text ("(i)" suffix, caption) and notifies (ReportStep).
  virtual void reportStep(const std::string& step) = 0;
  // The message of the failing step (FOutput.FErrorMsg).
  virtual std::string& errorMsg() = 0;
  // The session's own last error (SetSessionError).
  virtual void setSessionError(int32_t code, const std::string& text) = 0;
  // The session's log hook; records nothing.
  virtual void logMessage(const std::string& /*text*/) {}
  // Upload progress of the part `partIndex` (UploadPosition): bytes of it sent so far.
  virtual void uploadPosition(int64_t current, int64_t partIndex) = 0;
  // True once the module is freeing the session: every loop and transfer ends at once, and
  // no host callback is made any more.
  virtual bool stopRequested() const = 0;
  // True once the session is to stop: the user's break is set or asked for (SignSendBreak, seen
  // by the next notification), or the module is freeing the session. Long steps that make no
  // progress calls ask it now and then.
  virtual bool breakRequested() { return userBreak() || stopRequested(); }

  bool userBreak() { return progress().UserBreak; }
};

}  // namespace qerlin
