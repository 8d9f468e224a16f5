// The module's life: the start-up that the first call runs (and the first after FinalizeDLL, as
// a new load), the calls in flight, FinalizeDLL and the process's exit path.
#pragma once

namespace qerlin {

// The engine's start-up: fresh engine state, FinalizeDLL registered first.
void StartModule();
// The module's ordered start-up (the engine's first, then the units that build on it), run by
// the first call, and again for the next load: the first call after FinalizeDLL. Installing
// starts nothing and cannot fail.
void InstallModule(void (*startUp)());
// On entry to every export but FinalizeDLL: true when the call may run. After FinalizeDLL it
// starts the module afresh, as the next load; while FinalizeDLL runs (work it turns on the host
// thread) and after the process began to exit, the call does nothing. A call let in counts as
// in flight until LeaveModule: the next load's start-up waits for the calls of other threads.
bool EnterModule();
// Ends a call that EnterModule let in.
void LeaveModule() noexcept;
// FinalizeDLL: once per load. Ends every session and status thread first (no host callback
// starts once it has begun), then runs the finalisation procedures and frees the state.
void FinalizeModule();
// The exit path of the process, whether or not the host called FinalizeDLL: ends everything
// that runs and runs the finalisation procedures; afterwards every call does nothing.
void ExitModule();
#ifdef QERLINUI_TEST_HOOKS
// Brings a finalised module back to a fresh load (tests run many "loads" in one process).
void RestartModuleForTesting();
#endif  // QERLINUI_TEST_HOOKS

}  // namespace qerlin
