// The engine's one global lock. It sits with the credential holders, the lowest layer that takes
// it, so that the holders, the header builders, the gateway client and the sessions all reach it.
#pragma once

#include <mutex>

namespace qerlin {

// The one global lock (recursive): held around progress callbacks, the gateway POSTs, the
// credential setters and holder reads.
std::recursive_mutex& EngineLock();

}  // namespace qerlin
