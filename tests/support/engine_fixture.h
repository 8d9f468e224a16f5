// A module "load" per test with the std event loop and a pipeline the test supplies.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "credentials/engine_lock.h"
#include "credentials/last_error.h"
#include "engine/engine.h"
#include "engine/module_life.h"
#include "engine/module_state.h"
#include "engine/status_thread.h"
#include "platform/loop/event_loop.h"
#include "platform/text/text.h"
#include "settings/proxy_params.h"
#include "settings/settings_hook.h"

namespace qerlin::test {

// The least document that queueing takes: a header with the form code.
inline constexpr char kSmallJpk[] =
    "<JPK><Naglowek><KodFormularza kodSystemowy=\"JPK_V7M (3)\" wersjaSchemy=\"1-0E\">JPK_VAT"
    "</KodFormularza></Naglowek></JPK>";

// A one-shot gate between threads: Wait blocks until Open has run once, and since open is never
// reset, every later Wait returns at once.
struct Latch {
  std::mutex m;
  std::condition_variable cv;
  bool open = false;
  // The predicate in Wait also covers an Open that happens before the Wait starts.
  void Open() {
    {
      std::lock_guard g(m);
      open = true;
    }
    cv.notify_all();
  }
  void Wait() {
    std::unique_lock l(m);
    cv.wait(l, [&] { return open; });
  }
};

// A worker whose pipeline is a function of the test.
class ScriptedThread : public TMainThread {
 public:
  using Script = std::function<void(ScriptedThread&)>;
  ScriptedThread(TMainObj& session, Script script)
      : TMainThread(session), script_(std::move(script)) {}
  // Runs the test's script on this worker in place of the pipeline; with no script this step does
  // nothing, which is what SetUp installs until a test calls SetScript.
  void DoSignAndSend() override {
    if (script_) script_(*this);
  }
  // Appends a number to the reference-number text as the pipeline does.
  void AddReferenceNumber(const std::string& number) {
    // Numbers are joined by CRLF, so adding "A" and then "B" gives "A\r\nB"; the first number gets
    // no separator.
    if (!FReferenceNumberText.empty()) FReferenceNumberText += "\r\n";
    FReferenceNumberText += number;
  }

 private:
  Script script_;
};

// What the host's callbacks saw.
struct CallbackLog {
  struct Progress {
    void* session;
    int64_t filesCount, currentFile, fileSize, position;
    int32_t err;
    std::string text;
  };
  struct Finish {
    void* session;
    std::string referenceNumber;
    int32_t status;
    std::string statusText, upo;
    bool userBreak;
    int32_t err;
    std::string errMsg;
  };
  std::mutex mutex;
  std::vector<Progress> progress;
  std::vector<Finish> finish;
  std::function<void(Progress&, QBool*)> onProgress;  // runs inside the callback
  std::function<void(Finish&)> onFinish;              // likewise

  // One log for the whole process, reached by the plain callback functions given to
  // StartSubmission; SetUp's Reset keeps entries and hooks from an earlier test out.
  static CallbackLog& Instance() {
    static CallbackLog log;
    return log;
  }
  void Reset() {
    std::lock_guard guard(mutex);
    progress.clear();
    finish.clear();
    onProgress = nullptr;
    onFinish = nullptr;
  }
  std::vector<Finish> Finishes() {
    std::lock_guard guard(mutex);
    return finish;
  }
  std::vector<Progress> Progresses() {
    std::lock_guard guard(mutex);
    return progress;
  }
};

// Stores the call with its text converted to UTF-8, then runs onProgress with a copy and the
// engine's userBreak pointer, through which a hook can ask to stop.
inline void RecordProgress(void* session, int64_t filesCount, int64_t currentFile, int64_t fileSize,
                           int64_t position, QBool* userBreak, int32_t err, const char16_t* text) {
  auto& log = CallbackLog::Instance();
  CallbackLog::Progress p{
      session, filesCount, currentFile, fileSize, position, err, platform::Utf16ToUtf8(text)};
  std::function<void(CallbackLog::Progress&, QBool*)> hook;
  {
    std::lock_guard guard(log.mutex);
    log.progress.push_back(p);
    // The hook is copied under the lock and run after it is released, so a hook may call
    // Progresses or Finishes, which take the same mutex, without deadlocking.
    hook = log.onProgress;
  }
  if (hook) hook(p, userBreak);
}

inline void RecordFinish(void* session, const char16_t* number, int32_t status,
                         const char16_t* statusText, const char16_t* upo, QBool userBreak,
                         int32_t err, const char16_t* errMsg) {
  auto& log = CallbackLog::Instance();
  // Texts are converted from UTF-16 and userBreak becomes a bool; a hook that edits f does not
  // change the stored entry that Finishes returns.
  CallbackLog::Finish f{session,
                        platform::Utf16ToUtf8(number),
                        status,
                        platform::Utf16ToUtf8(statusText),
                        platform::Utf16ToUtf8(upo),
                        userBreak != 0,
                        err,
                        platform::Utf16ToUtf8(errMsg)};
  std::function<void(CallbackLog::Finish&)> hook;
  {
    std::lock_guard guard(log.mutex);
    log.finish.push_back(f);
    hook = log.onFinish;
  }
  if (hook) hook(f);
}

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::SetLoopBackend(platform::LoopBackend::Std);
    RestartModuleForTesting();
    CallbackLog::Instance().Reset();
    SetScript(nullptr);
    SetStatusQuery(nullptr);
  }
  void TearDown() override {
    // The module is finalised first, then the factories and status query a test set are cleared,
    // so none of them carries into the next test.
    FinalizeModule();
    SetMainThreadClass(nullptr);
    SetMainObjClass(nullptr);
    SetStatusQuery(nullptr);
    TakeLastError();
  }

  void SetScript(ScriptedThread::Script script) {
    // The script is captured by value, so each session made later builds its own ScriptedThread
    // with its own copy.
    SetMainThreadClass(
        [script](TMainObj& session) { return std::make_unique<ScriptedThread>(session, script); });
  }

  static void Queue(const std::string& xml = kSmallJpk) {
    // A failed ASSERT_EQ returns only from Queue, not from the calling test.
    ASSERT_EQ(AddXMLJPK(xml.c_str(), sdt_JPK, nullptr), 0);
  }

  static TMainObj* Start(bool testMode = false, bool withProgress = true, bool withFinish = true) {
    // Passing false for either flag hands the engine a null callback, so those calls are neither
    // recorded nor hooked.
    return StartSubmission(testMode, withProgress ? RecordProgress : nullptr,
                           withFinish ? RecordFinish : nullptr, false);
  }
};

}  // namespace qerlin::test
