// A worker for the packaging tests: records steps, notifications and the error it is given, and
// can break the submission off at a chosen moment.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "packaging/worker_context.h"

namespace qerlin::test {

class FakeWorker : public WorkerContext {
 public:
  TProgressRec& progress() override { return rec; }
  void notifyProgress() override;
  void reportStep(const std::string& step) override;
  std::string& errorMsg() override { return error; }
  void setSessionError(int32_t code, const std::string& text) override {
    errorCode = code;
    errorText = text;
  }
  void logMessage(const std::string& text) override { log.push_back(text); }
  void uploadPosition(int64_t, int64_t) override {}
  bool stopRequested() const override { return stop; }
  bool breakRequested() override { return breakAsked || rec.UserBreak || stop; }

  TProgressRec rec;
  std::vector<std::string> steps;
  std::vector<TProgressRec> notifications;  // the record as each notification saw it
  int breakOnNotify = 0;                    // 1-based; 0: never
  std::function<void(FakeWorker&)> onNotify;
  std::string error;
  int32_t errorCode = 0;
  std::string errorText;
  std::vector<std::string> log;
  bool stop = false;
  bool breakAsked = false;  // the host asked for a break that no notification has seen yet
};

}  // namespace qerlin::test
