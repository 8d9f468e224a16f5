#include "engine/upo_queries.h"

#include <mutex>

#include "credentials/engine_lock.h"
#include "credentials/last_error.h"
#include "engine/status_thread.h"
#include "platform/event_loop.h"
#include "platform/text.h"

namespace qerlin {

namespace {

// UpoOutput: the last result of GetUPO; the texts handed out point into it.
struct UpoOutputTexts {
  TOutputRec record;
  platform::HostText upo;
  platform::HostText statusText;
};

UpoOutputTexts& UpoOutput() {
  static UpoOutputTexts output;
  return output;
}

// Splits a leading "test:" (any case) off the number.
bool StripTestPrefix(std::string& number) {
  if (!platform::StartsWithIgnoreAsciiCase(number, "test:")) return false;
  number.erase(0, 5);
  return true;
}

void BreakThread(TGetUpoThread& thread) {
  thread.SetIsBreak();
  thread.Terminate();
}

bool Running(const TGetUpoThread& thread) {
  return !thread.Finished() && !thread.TerminateRequested();
}

}  // namespace

bool QueryUPO(bool testMode, const char16_t* ReferenceNumber, const char16_t** UPO, int32_t* Status,
              const char16_t** StatusText) {
  if (ReferenceNumber == nullptr) return false;
  std::string number = platform::Utf16ToUtf8(ReferenceNumber);
  testMode = StripTestPrefix(number) || testMode;

  UpoOutputTexts& output = UpoOutput();
  output.record = TOutputRec{};
  output.record.FReferenceNumbers = number;
  bool answered = false;
  {
    TGetUpoThread thread(testMode, output.record);
    auto loop = platform::CurrentLoop();
    thread.Start(loop);
    // One event per turn; the status thread wakes this loop when it ends.
    while (!thread.Finished()) loop->iterateBlocking(std::chrono::milliseconds(50));
    if (thread.ExitCode() > 0) {
      output.record = thread.OutputRec();
      answered = true;
    } else {
      output.record.FStatus = 0;
      output.record.FStatusText.clear();
      output.record.FUPO.clear();
      if (thread.IsBreak()) JPKSetLastError(-20100, "Proces odczytu UPO został przerwany.");
    }
  }
  output.upo = platform::HostText(std::string_view(output.record.FUPO));
  output.statusText = platform::HostText(std::string_view(output.record.FStatusText));
  if (UPO) *UPO = output.upo.c_str();
  if (Status) *Status = output.record.FStatus;
  if (StatusText) *StatusText = output.statusText.c_str();
  return answered;
}

bool BreakUPOQueries(const char16_t* ReferenceNumber) {
  std::lock_guard guard(EngineLock());
  const std::vector<TGetUpoThread*> threads = GetUpoThreadListSnapshot();
  if (ReferenceNumber != nullptr) {
    std::string number = platform::Utf16ToUtf8(ReferenceNumber);
    StripTestPrefix(number);
    for (auto it = threads.rbegin(); it != threads.rend(); ++it) {
      if ((*it)->ReferenceNumber() != number) continue;
      if (Running(**it)) BreakThread(**it);
      return true;
    }
    JPKSetLastError(-20, "Nie znaleziono uruchomionego GetUPO dla numeru " + number + ".");
    return false;
  }
  if (threads.empty()) {
    JPKSetLastError(-21, "Nie znaleziono uruchomionych GetUPO ");
    return false;
  }
  bool ended = false;
  for (auto it = threads.rbegin(); it != threads.rend(); ++it) {
    if (!Running(**it)) continue;
    BreakThread(**it);
    ended = true;
  }
  return ended;
}

}  // namespace qerlin
