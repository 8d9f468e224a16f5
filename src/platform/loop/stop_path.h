// The module's one stop path. Every long-running work (a session's worker, a status question, a
// validation, a transformation thread, a receipt page) registers on the thread that does it, for
// as long as it runs. FinalizeDLL and the process's exit stop every registered work here and wait
// until the work of other threads has ended; a break stops one work through its own flag. A
// request made on a thread whose work is stopped ends at once (the HTTP client asks), so a
// download needs no flag of its own to obey a break or a stop.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

namespace qerlin::platform {

class RegisteredWork {
 public:
  // Registers the calling thread's work; it starts stopped while the stop path is closed.
  // `ownStop` (may be null) is the work's own flag (its break), which stops it as well.
  // `onStop` (may be empty) is called when the stop path stops the work, under the path's lock:
  // it may only set flags and wake waiters.
  explicit RegisteredWork(const std::atomic<bool>* ownStop = nullptr,
                          std::function<void()> onStop = {});
  ~RegisteredWork();
  RegisteredWork(const RegisteredWork&) = delete;
  RegisteredWork& operator=(const RegisteredWork&) = delete;

  // Stopped by the stop path or by the work's own flag.
  bool stopped() const;
  // Set only by the stop path; for code that watches one flag.
  const std::atomic<bool>& stopFlag() const { return stopped_; }

 private:
  friend void StopAllWork();
  friend bool CurrentWorkStopped();
  friend void DropStopHandlerOfCurrentWork();
  friend bool WaitForWorkOfOtherThreads(const std::function<void()>& turn,
                                        std::chrono::milliseconds bound);
  void stop();

  const std::atomic<bool>* ownStop_;
  std::function<void()> onStop_;
  std::atomic<bool> stopped_{false};
  std::thread::id thread_;
  RegisteredWork* outer_;  // the thread's enclosing work
};

// A work about to start on a new thread: made by the starting thread before the new thread
// exists and handed to it, released once the new thread has registered its work (or when the
// thread never ran). The stop path waits for it as for registered work, so a thread started
// just before FinalizeDLL or the exit stops is never missed.
class StartingWork {
 public:
  StartingWork();
  ~StartingWork() { release(); }
  StartingWork(StartingWork&& other) noexcept : held_(other.held_), closed_(other.closed_) {
    other.held_ = false;
  }
  StartingWork(const StartingWork&) = delete;
  StartingWork& operator=(const StartingWork&) = delete;
  StartingWork& operator=(StartingWork&&) = delete;
  void release();
  // The stop path was closed when this was made (FinalizeDLL or the exit came while the
  // starting call was on its way): the work had better not start at all.
  bool closed() const { return closed_; }

 private:
  bool held_ = true;
  bool closed_ = false;
};

// A thread of the library's for one work: started only through the stop path, which refuses it
// once closed, and registered there for as long as it runs. The std::thread itself belongs to
// the stop path (process-lifetime storage), which joins it once it has ended: dropping the
// handle of a thread that still runs, or a module state that held it, never destroys a joinable
// thread, and a thread the module gave up waiting for is joined by the next wait or start.
class WorkThread {
 public:
  WorkThread();
  // Never joins: a thread still running is the stop path's to join when it ends.
  ~WorkThread();
  WorkThread(const WorkThread&) = delete;
  WorkThread& operator=(const WorkThread&) = delete;

  // Starts `body` on a new thread inside a RegisteredWork(ownStop, onStop). False, with nothing
  // started, once the stop path is closed (FinalizeDLL or the exit began) or when no thread
  // could be made; at most one start per handle.
  bool start(const std::atomic<bool>* ownStop, std::function<void()> onStop,
             std::function<void()> body);
  bool started() const;
  // Whether the body has returned (or was unwound) on its thread.
  bool ended() const;
  // Waits until the thread has ended, calling `turn` (one turn of the caller's loop; empty:
  // blocks) meanwhile, and joins it; false at `deadline` with the thread still running, or when
  // called on the thread itself (a host callback that ends the module from inside the work).
  bool join(std::chrono::steady_clock::time_point deadline, const std::function<void()>& turn);

  struct Record;

 private:
  std::shared_ptr<Record> record_;
};

// Whether the calling thread's work (any registration it is inside) has been stopped; false
// outside every registration.
bool CurrentWorkStopped();
// The calling thread's innermost work no longer calls its `onStop`: what it touches is about to
// go (a session's worker that frees its own session at its end), though the work is still
// registered until its scope ends.
void DropStopHandlerOfCurrentWork();
// Whether the calling thread is inside a registration: a thread the library started for its
// work (a host's callback runs inside one), not a host's thread between its calls.
bool InsideRegisteredWork();

// Stops every registered work and closes the path: work that registers from now on starts
// stopped, until OpenStopPath.
void StopAllWork();
// How long every wait for stopped work (and for calls of other threads) lasts at most. Each work
// ends within a second of its stop; one still there long after will not end (a fault of the
// library's), and FinalizeDLL, the next load or the process's exit had better not hang on it for
// ever. What such a late work uses stays alive until it ends: it holds it.
inline constexpr std::chrono::milliseconds kWorkEndBound{std::chrono::seconds(30)};
std::chrono::milliseconds WorkEndBound();
// The line on stderr of a wait that gives up: `what` did not end within the bound.
void ReportGivingUp(const char* what, size_t left, std::chrono::milliseconds bound);
// Calls `turn` (one turn of the caller's loop; empty: blocks) until no work of another thread is
// registered or starting: true. After `bound` it reports on stderr how many are still there and
// gives up: false, and the caller goes on as if they had ended. The path stays whole: such a
// work leaves it whenever it ends, and the next wait waits for it again.
// The calling thread's own work is not waited for: it is further up this very stack.
bool WaitForWorkOfOtherThreads(const std::function<void()>& turn,
                               std::chrono::milliseconds bound = WorkEndBound());
// A fresh load: work runs again; never after CloseStopPathForGood.
void OpenStopPath();
// The process's exit: every work is stopped and the path stays closed for the rest of the
// process, whatever starts next.
void CloseStopPathForGood();
// Whether the path refuses new work now.
bool StopPathClosed();
// Registered works (all threads).
size_t RegisteredWorkCount();
#ifdef QERLINUI_TEST_HOOKS
// Replaces kWorkEndBound (nullopt: back to it), so that a test can outlast the bound.
void SetWorkEndBoundForTesting(std::optional<std::chrono::milliseconds> bound);
#endif  // QERLINUI_TEST_HOOKS

}  // namespace qerlin::platform
