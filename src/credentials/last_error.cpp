#include "credentials/last_error.h"

#include <mutex>
#include <utility>

namespace qerlin {

namespace {

// A leaf lock: held for one access only, never across a callback or a request.
std::mutex& LastErrorMutex() {
  static std::mutex m;
  return m;
}
TLastErrorRec& GlobalLastError() {
  static TLastErrorRec e;
  return e;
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

}  // namespace qerlin
