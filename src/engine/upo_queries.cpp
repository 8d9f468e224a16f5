#include "engine/upo_queries.h"

#include "credentials/last_error.h"
#include "engine/status_thread.h"
#include "platform/loop/event_loop.h"
#include "platform/text/text.h"

namespace qerlin {

namespace {

// Splits a leading "test:" (any case) off the number.
bool StripTestPrefix(std::string& number) {
  if (!platform::StartsWithIgnoreAsciiCase(number, "test:")) return false;
  number.erase(0, 5);
  return true;
}

}  // namespace

bool QueryUPO(bool testMode, const char16_t* ReferenceNumber, UpoAnswer& answer) {
  answer = UpoAnswer{};
  if (ReferenceNumber == nullptr) return false;
  std::string number = platform::Utf16ToUtf8(ReferenceNumber);
  testMode = StripTestPrefix(number) || testMode;

  // The question's own record: questions of several threads never share one.
  TOutputRec record;
  record.FReferenceNumbers = number;
  TGetUpoThread thread(testMode, record);
  auto loop = platform::CurrentLoop();
  thread.Start(loop);
  // One event per turn; the status thread wakes this loop when it ends.
  while (!thread.Finished()) loop->iterateBlocking(std::chrono::milliseconds(50));
  if (thread.ExitCode() <= 0) {
    // Ended by BreakGetUPO, FinalizeDLL or the process's exit.
    if (thread.EndedFromOutside()) JPKSetLastError(-20100, "Proces odczytu UPO został przerwany.");
    return false;
  }
  const TOutputRec output = thread.OutputRec();
  answer.upo = output.FUPO;
  answer.status = output.FStatus;
  answer.statusText = output.FStatusText;
  return true;
}

bool BreakUPOQueries(const char16_t* ReferenceNumber) {
  // The list has a lock of its own: a progress callback that holds EngineLock does not delay it.
  if (ReferenceNumber != nullptr) {
    std::string number = platform::Utf16ToUtf8(ReferenceNumber);
    StripTestPrefix(number);
    if (BreakStatusQuestions(&number).matched) return true;
    JPKSetLastError(-20, "Nie znaleziono uruchomionego GetUPO dla numeru " + number + ".");
    return false;
  }
  const StatusBreakResult result = BreakStatusQuestions(nullptr);
  if (!result.listed) {
    JPKSetLastError(-21, "Nie znaleziono uruchomionych GetUPO ");
    return false;
  }
  return result.ended > 0;
}

}  // namespace qerlin
