// The machine's local calendar: where a local day begins.
#pragma once

#include <chrono>

namespace qerlin::platform {

// The first second of the local calendar day (machine's time zone) that holds `instant`.
std::chrono::sys_seconds LocalMidnight(std::chrono::sys_seconds instant);

}  // namespace qerlin::platform
