// The two implementations of EventLoop (internal to the platform layer).
#pragma once

#include <functional>
#include <memory>

#include "platform/event_loop.h"

namespace qerlin::platform {

// A loop of plain std:: primitives (engine tests under ThreadSanitizer).
std::shared_ptr<EventLoop> MakeStdLoop();
// The GLib loop over the calling thread's thread-default main context.
std::shared_ptr<EventLoop> ThreadDefaultGlibLoop();
// A new GLib context pushed as the calling thread's thread-default; `leave` pops it again and
// must run on the same thread.
std::shared_ptr<EventLoop> MakePrivateGlibLoop(std::function<void()>& leave);

}  // namespace qerlin::platform
