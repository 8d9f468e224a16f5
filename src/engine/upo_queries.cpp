#include "engine/upo_queries.h"

#include "credentials/last_error.h"
#include "engine/module.h"
#include "engine/status_thread.h"
#include "platform/event_loop.h"
#include "platform/text.h"

namespace qerlin {

namespace {

// Splits a leading "test:" (any case) off the number.
bool StripTestPrefix(std::string& number) {
  if (!platform::StartsWithIgnoreAsciiCase(number, "test:")) return false;
  number.erase(0, 5);
  return true;
}

}  // namespace

bool QueryUPO(bool testMode, const char16_t* ReferenceNumber, const char16_t** UPO, int32_t* Status,
              const char16_t** StatusText) {
  if (ReferenceNumber == nullptr) return false;
  std::string number = platform::Utf16ToUtf8(ReferenceNumber);
  testMode = StripTestPrefix(number) || testMode;

  UpoOutputTexts& output = TheModule().upoOutput;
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
