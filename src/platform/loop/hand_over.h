// Work handed to the thread that serves the program's global default GLib context, where GTK
// takes its events: the program's main thread in GTK, Qt and GLib hosts. The work waits in a
// source of that context that is ready only on a thread `servesHere` accepts, and runs there in
// the order handed, one closure per dispatch, also inside a window loop that thread runs. The
// handing thread waits for it while turning its own loop, so that its callbacks and the host's
// posted work go on.
#pragma once

#include <chrono>
#include <functional>

namespace qerlin::platform {

enum class HandOverEnd {
  Done,       // the work ran to its end on the serving thread
  NotServed,  // the serving thread did not take it within the bound: it will not run
  Ended,      // `ended` said so before the work ended (it may still run or be running)
};

struct HandOverWait {
  // How long the serving thread has to take the work up; once taken, the wait lasts until the
  // work ends or `ended`.
  std::chrono::milliseconds pickup;
  // Asked at every turn of the waiting thread's loop (the module's stop, say).
  std::function<bool()> ended;
  // Work that is not taken within `pickup` stays queued (it runs whenever the thread serves)
  // instead of being withdrawn; such work handed behind kept work already overdue is overdue at
  // once (NotServed without a wait).
  bool keepWhenNotServed = false;
};

// Which threads may run handed work (asked on the thread that turns the default context, in the
// source's checks). Set once, before the first hand-over.
void SetDefaultContextServer(std::function<bool()> servesHere);

// Hands `work` over and waits as `wait` says. The work must own what it uses: after NotServed it
// never runs, after Ended it may still run.
HandOverEnd HandOverToDefaultContext(std::function<void()> work, const HandOverWait& wait);

}  // namespace qerlin::platform
