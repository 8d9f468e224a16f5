// The module's life: its start-up (at the first call, and again after FinalizeDLL), the calls in
// flight, FinalizeDLL and the process's exit.
#include "engine/module_life.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

#include "credentials/credentials.h"
#include "credentials/last_error.h"
#include "engine/engine.h"
#include "engine/module.h"
#include "engine/module_state.h"
#include "engine/session_credentials.h"
#include "engine/status_thread.h"
#include "engine/window_aware.h"
#include "gateway/gateway_client.h"
#include "gateway/tls_trust.h"
#include "platform/libraries/library_init.h"
#include "platform/loop/event_loop.h"
#include "platform/loop/message_box.h"
#include "platform/loop/resting_thread.h"
#include "platform/loop/stop_path.h"
#include "settings/http_auth.h"
#include "settings/internet_settings_registry.h"
#include "settings/proxy_params.h"
#include "settings/settings_hook.h"
#include "ui/window_loops.h"

namespace qerlin {

namespace {

// The module's life, one state machine: finalised (also before the first call) until a call
// starts the next load, whose start-up one caller runs while the others wait for it; running
// after start-up; FinalizeDLL leaves running for finalising and ends in finalised. The
// process's exit ends it from any phase and for good. Every change is a compare-exchange from
// the phase its maker saw, so nothing writes over the exit.
enum class Phase { Finalised, Starting, Running, Finalising, Exited };

std::atomic<Phase> g_phase{Phase::Running};

// Moves from `from` to `to`; false when another thread changed the phase first.
bool Move(Phase from, Phase to) {
  if (!g_phase.compare_exchange_strong(from, to)) return false;
  g_phase.notify_all();
  return true;
}

// The process's exit has begun: from then on no load starts and no call enters, whatever phase
// the exit still waits to take over.
std::atomic<bool> g_exitBegun{false};

// The calling thread runs a start-up or FinalizeDLL: its own exit cannot wait for it.
thread_local bool t_changingPhase = false;

class ChangingPhase {
 public:
  ChangingPhase() : outer_(std::exchange(t_changingPhase, true)) {}
  ~ChangingPhase() { t_changingPhase = outer_; }
  ChangingPhase(const ChangingPhase&) = delete;
  ChangingPhase& operator=(const ChangingPhase&) = delete;

 private:
  bool outer_;
};
// How long the exit path waits for other threads' calls to leave the stopped module.
constexpr std::chrono::milliseconds kCallsOutWait{2000};
// Export calls in flight (all threads), and the calling thread's own (a host callback may call
// in again). The next load's start-up waits until only its own thread's calls are in flight: a
// call of another thread that entered the last load still uses that load's state.
std::atomic<int> g_callsInFlight{0};
thread_local int t_callDepth = 0;
// The thread that runs the process's exit (ExitModule).
thread_local bool t_exiting = false;
// Calls of the main thread that the exit keeps waiting in a window of the library: never let out.
std::atomic<int> g_callsHeld{0};
// The ordered start-up of the whole module (InstallModule); null: the engine's alone.
std::atomic<void (*)()> g_startUp{nullptr};

void RunFinalizers(Module& m) {
  // Last registered first; FinalizeDLL itself is the first entry and returns at once.
  for (;;) {
    std::function<void()> procedure;
    {
      std::lock_guard guard(m.finalizeMutex);
      if (m.finalizers.empty()) break;
      procedure = std::move(m.finalizers.back());
      m.finalizers.pop_back();
    }
    try {
      procedure();
    } catch (...) {
    }
  }
}

// Waits until only the calling thread's calls (and calls the exit holds in windows) are in the
// module, at most `bound`; true when they left. The next load's start-up waits so for calls of
// the last load, the exit for calls it ended.
bool WaitForCallsOfOtherThreads(std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  for (;;) {
    const int others = g_callsInFlight.load() - t_callDepth - g_callsHeld.load();
    if (others <= 0) return true;
    if (std::chrono::steady_clock::now() >= deadline) {
      platform::ReportGivingUp("calls of other threads", static_cast<size_t>(others), bound);
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// At process exit every window loop ends its turn: the main thread's export keeps waiting, as
// the platform's process exit leaves it (main returning would run the exit a second time), and
// its call is held; any other thread's export returns as Cancel makes it, and its call leaves
// the module as every other call does.
void HoldWindows(std::chrono::steady_clock::time_point bound) {
  ui::HoldWindowLoops(bound, [] { g_callsHeld += t_callDepth; });
}

// Ends everything that runs, for FinalizeDLL and for the exit alike: no host callback starts
// from here on, every transfer ends at once, and the calling thread's loop turns until each
// session's worker and every status thread has ended (a callback in flight may be waiting for
// work it posted to this thread), within the stop path's bound. A work still running after it is
// left to end on its own: it holds what it uses (its session, the module state of its load).
// Returns the stop's deadline: whatever waits for stopped work afterwards waits no longer.
std::chrono::steady_clock::time_point StopEverything() {
  // Every long-running work is started through the one stop path and registered there: session
  // workers, status questions, validations, transformation threads, receipt pages and the
  // downloads they make. From here on it refuses new work.
  platform::StopAllWork();
  CancelStatusThreads();
  // Boxes that workers and status threads posted and the host has not shown yet are of a module
  // that is ending.
  platform::DropPostedMessageBoxes();
  const std::shared_ptr<platform::EventLoop> loop = platform::CurrentLoop();
  const auto deadline = std::chrono::steady_clock::now() + platform::WorkEndBound();
  const auto turn = [&loop] { loop->iterateBlocking(std::chrono::milliseconds(10)); };
  platform::WaitForWorkOfOtherThreads(turn);
  for (TMainObj* session : LiveSessions()) session->Thread().StopWorker(deadline);
  return deadline;
}

// The stop that FinalizeDLL and the exit share: everything stopped, then at exit the other
// threads' calls let out (a call of another host thread returns its stop result; the main
// thread's call stays), then the finalisation procedures.
std::chrono::steady_clock::time_point StopModule(bool atExit) {
  const auto deadline = StopEverything();
  if (atExit) {
    HoldWindows(std::chrono::steady_clock::now() + kCallsOutWait);
    WaitForCallsOfOtherThreads(kCallsOutWait);
  }
  RunFinalizers(TheModule());
  return deadline;
}

}  // namespace

void StartModule() {
  RenewModuleState();
  // What the unit finalisation of a previous load left to clear.
  ResetProxyParams();
  settings::ReleaseModuleHTTPAuth();
  platform::OpenStopPath();
  AddFinalizeDLL([] { FinalizeModule(); });
  // The stored connection settings reach the gateway clients through the settings hook.
  SetLoadInternetSettingsProc(settings::LoadInternetSettings);
  AddFinalizeDLL(settings::FinalizeInternetSettings);
  SetStatusQuery([](bool testMode, TOutputRec& output, const std::string& referenceNumber,
                    const std::atomic<bool>& cancel) {
    return GetStatus(GatewayCall{testMode, false, nullptr, &cancel}, output, referenceNumber);
  });
  SetCredentialsProvider([](bool testMode, TSignAndSendParams& params) {
    SessionCredentials credentials = TakeSessionCredentials(testMode);
    params.PublicKey = std::move(credentials.PublicKey);
    params.PublicKeyPass = std::move(credentials.PublicKeyPass);
    params.X509KeyData = std::move(credentials.X509KeyData);
    params.AuthDataDocument = std::move(credentials.AuthDataDocument);
  });
}

void InstallModule(void (*startUp)()) {
  g_startUp = startUp;
  // Nothing starts at load: the first call starts the module as the first after FinalizeDLL.
  Move(Phase::Running, Phase::Finalised);
}

namespace {

bool EnterRunningModule() {
  ++g_callsInFlight;
  ++t_callDepth;
  if (g_phase.load() == Phase::Running && !g_exitBegun.load()) return true;
  // FinalizeDLL began meanwhile.
  LeaveModule();
  return false;
}

}  // namespace

void LeaveModule() noexcept {
  // The process exits on another thread: a call of the main thread that waited in the module
  // (WaitForEnd, GetUPO, a validation) never returns into main, which nobody can join and which
  // would run the exit a second time. Its work has ended, so it is out of the module for the
  // exit path. Any other thread's call returns its stop result (a host may join that thread in
  // its own exit handlers), its C libraries' thread state freed before the exit path goes on to
  // their own exit handlers. A callback's call on a thread of the library returns too: that
  // thread's work ends as the exit path asks.
  const bool leavingAtExit =
      g_exitBegun.load() && t_callDepth == 1 && !t_exiting && !platform::InsideRegisteredWork();
  const bool onMainThread = leavingAtExit && platform::OnTheProcessMainThread();
  if (leavingAtExit && !onMainThread) platform::ReleaseThreadLibraryState();
  --t_callDepth;
  --g_callsInFlight;
  if (onMainThread) platform::RestUntilTheProcessEnds();
}

bool EnterModule() {
  for (;;) {
    if (g_exitBegun.load()) return false;
    Phase phase = g_phase.load();
    if (phase == Phase::Running) {
      if (EnterRunningModule()) return true;
      continue;
    }
    if (phase == Phase::Starting) {
      // A call made from inside a call of the last load (a host callback) would wait for its
      // own outer call.
      if (t_callDepth > 0) return false;
      g_phase.wait(Phase::Starting);
      continue;
    }
    if (phase != Phase::Finalised) return false;
    // The first call after FinalizeDLL starts the module of the next load, as a fresh start
    // makes it; calls that come meanwhile wait for it, and it waits for the calls of other
    // threads that are still in the last load (FinalizeDLL has ended their work).
    if (!Move(Phase::Finalised, Phase::Starting)) continue;
    {
      const ChangingPhase changing;
      try {
        // A call still there after the bound goes on using the last load's state.
        if (!WaitForCallsOfOtherThreads(platform::WorkEndBound())) KeepModuleStateForLateCalls();
        if (auto startUp = g_startUp.load()) startUp();
        else StartModule();
      } catch (...) {
        Move(Phase::Starting, Phase::Finalised);
        throw;
      }
    }
    // The process's exit may have come during the start-up: the module then stays ended, and
    // the exit, which may wait for this start-up, finds it finalised.
    if (g_exitBegun.load()) {
      Move(Phase::Starting, Phase::Finalised);
      return false;
    }
    if (!Move(Phase::Starting, Phase::Running)) return false;
  }
}

void FinalizeModule() {
  if (!Move(Phase::Running, Phase::Finalising)) return;
  const ChangingPhase changing;
  // The errors of the load read as none from here on; what the stop itself reports (a stopped
  // session's reason, a call refused meanwhile, a stopped question) is of the next load, so the
  // thread it is for reads it whichever load its next call meets.
  ForgetLastErrors();
  Module& m = TheModule();
  const auto deadline = StopModule(false);
  // Free the live sessions, last first (their progress rows close with them), then the windows.
  // A worker still running past the stop's deadline frees its session itself when it ends. A
  // session whose start another thread's call has not finished is that call's until it has
  // (the stop path refuses its worker, and a failed start frees its session).
  const std::shared_ptr<platform::EventLoop> loop = platform::CurrentLoop();
  for (;;) {
    void* last = nullptr;
    bool starting = false;
    {
      std::lock_guard guard(m.sessionsMutex);
      for (auto it = m.sessions.rbegin(); it != m.sessions.rend() && last == nullptr; ++it) {
        if ((*it)->Starting()) starting = true;
        else last = it->get();
      }
    }
    if (last != nullptr) {
      FreeSession(last, deadline);
      continue;
    }
    if (!starting || std::chrono::steady_clock::now() >= deadline) break;
    loop->iterateBlocking(std::chrono::milliseconds(1));
  }
  ReleaseWindows();
  ClearPending();
  {
    std::lock_guard guard(m.breakMutex);
    m.breaks.clear();
  }
  {
    std::lock_guard guard(m.referenceMutex);
    m.referenceIndex.clear();
    m.references.clear();
  }
  FreeCredentialHolders();
  ResetTlsTrust();
  SetRaportDir(std::nullopt);
  // The exit may have taken over meanwhile: it stays.
  Move(Phase::Finalising, Phase::Finalised);
}

void ExitModule() {
  t_exiting = true;
  // From here on no call enters and no work starts, in this load or any other, and all that
  // runs is stopped.
  g_exitBegun = true;
  platform::CloseStopPathForGood();
  // A FinalizeDLL or a start-up of another thread is waited for (within the bound): the exit
  // then ends what it left or started. This thread's own, or one that outlasts the bound, is
  // taken over as it stands.
  const auto deadline = std::chrono::steady_clock::now() + platform::WorkEndBound();
  for (;;) {
    const Phase phase = g_phase.load();
    if (phase == Phase::Exited) return;
    const bool settled = phase == Phase::Running || phase == Phase::Finalised;
    if (!settled && !t_changingPhase && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      continue;
    }
    if (!Move(phase, Phase::Exited)) continue;
    if (phase != Phase::Finalised) {
      // FinalizeDLL as far as it matters at exit: nothing the module started runs on, and the
      // finalisation procedures run. The objects stay: windows belong to GTK's thread, which
      // may not be this one, and the process's end frees the memory.
      StopModule(true);
      return;
    }
    // After FinalizeDLL a call of another thread may still be on its way out of the last load.
    HoldWindows(std::chrono::steady_clock::now() + kCallsOutWait);
    WaitForCallsOfOtherThreads(kCallsOutWait);
    platform::WaitForWorkOfOtherThreads({});
    return;
  }
}

#ifdef QERLINUI_TEST_HOOKS
void RestartModuleForTesting() {
  FinalizeModule();
  StartModule();
  Move(Phase::Finalised, Phase::Running);
}
#endif  // QERLINUI_TEST_HOOKS

}  // namespace qerlin
