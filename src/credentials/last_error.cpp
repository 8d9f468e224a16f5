#include "credentials/last_error.h"

#include <mutex>
#include <utility>

#include "platform/immortal.h"
#include "platform/text.h"

namespace qerlin {

namespace {

// A leaf lock: held for one access only, never across a callback or a request.
std::mutex& LastErrorMutex() {
  static std::mutex m;
  return m;
}
TLastErrorRec& GlobalLastError() {
  static platform::Immortal<TLastErrorRec> e;
  return *e;
}

// The copy of the last error whose text HandOutLastError hands out until its next call.
std::mutex& LastErrorCopyMutex() {
  static std::mutex m;
  return m;
}
platform::HostText& LastErrorCopy() {
  static platform::Immortal<platform::HostText> text;
  return *text;
}

}  // namespace

void JPKSetLastError(int32_t code, const std::string& text) {
  JPKSetLastError(TLastErrorRec{code, text});
}

void JPKSetLastError(const TLastErrorRec& error) {
  std::lock_guard guard(LastErrorMutex());
  GlobalLastError() = error;
}

TLastErrorRec TakeGlobalLastError() {
  std::lock_guard guard(LastErrorMutex());
  return std::exchange(GlobalLastError(), TLastErrorRec{});
}

int32_t HandOutLastError(const char16_t** errMsg) {
  // Copy and clear in one step, so an error set meanwhile is never lost.
  TLastErrorRec error = TakeGlobalLastError();
  std::lock_guard guard(LastErrorCopyMutex());
  LastErrorCopy() = platform::HostText(std::string_view(error.ErrText));
  if (errMsg) *errMsg = LastErrorCopy().c_str();
  return error.ErrCode;
}

}  // namespace qerlin
