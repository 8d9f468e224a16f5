// The module's last error: set by the exports, by a worker whose session failed and by the
// certificate holder; read and cleared by JPKGetLastError. It sits with the credential holders,
// the lowest layer that reports one.
#pragma once

#include <cstdint>
#include <string>

namespace qerlin {

struct TLastErrorRec {
  int32_t ErrCode = 0;  // 0: no error
  std::string ErrText;
};

// Sets the module's last error (code and text as one pair).
void JPKSetLastError(int32_t code, const std::string& text);
void JPKSetLastError(const TLastErrorRec& error);
// Returns the last error and clears it in one step.
TLastErrorRec TakeGlobalLastError();
// JPKGetLastError: takes the last error and points `errMsg` (when given) at a copy of its text
// that stays valid until the next call.
int32_t HandOutLastError(const char16_t** errMsg);

}  // namespace qerlin
