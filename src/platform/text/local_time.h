// The machine's local calendar: where a local day begins.
#pragma once

#include <chrono>

namespace qerlin::platform {

// The first second of the local calendar day (machine's time zone) that holds `instant`.
std::chrono::sys_seconds LocalMidnight(std::chrono::sys_seconds instant);

// A moment as the machine's clock on the wall shows it.
struct LocalDateTime {
  int year = 0;
  unsigned month = 0;  // 1 to 12
  unsigned day = 0;    // 1 to 31
  unsigned hour = 0;
  unsigned minute = 0;
  unsigned second = 0;
  unsigned millisecond = 0;
};
LocalDateTime LocalTimeOf(std::chrono::system_clock::time_point instant);

}  // namespace qerlin::platform
