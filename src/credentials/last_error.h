// The last error: set by the exports, by a worker whose session failed and by the certificate
// holder; read and cleared by JPKGetLastError. Each thread has its own: a host thread reads the
// error of its own calls, and a session's worker reports to the thread that started the session.
// It sits with the credential holders, the lowest layer that reports one.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace qerlin {

struct TLastErrorRec {
  int32_t ErrCode = 0;  // 0: no error
  std::string ErrText;
};

// Where the errors of a thread go (a thread's own, or the one a worker reports to).
struct LastErrorSlot;
using LastErrorTarget = std::shared_ptr<LastErrorSlot>;

// Sets the calling thread's last error (code and text as one pair), or the one its route names.
void JPKSetLastError(int32_t code, const std::string& text);
void JPKSetLastError(const TLastErrorRec& error);
// Returns the calling thread's last error and clears it in one step.
TLastErrorRec TakeLastError();
// The slot the calling thread's errors go to now.
LastErrorTarget CurrentLastErrorTarget();
// Every thread's last error set so far reads as none from now on (FinalizeDLL: the errors of the
// load it ends).
void ForgetLastErrors();

// While it lives, the errors set on the calling thread go to `target` (a worker reports to the
// thread that started its session).
class LastErrorRoute {
 public:
  explicit LastErrorRoute(LastErrorTarget target);
  ~LastErrorRoute();
  LastErrorRoute(const LastErrorRoute&) = delete;
  LastErrorRoute& operator=(const LastErrorRoute&) = delete;

 private:
  LastErrorTarget target_;
  const LastErrorTarget* previous_;
};

}  // namespace qerlin
