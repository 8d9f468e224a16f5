/*
 * Finds where the local day begins by splitting the instant into local calendar fields, zeroing
 * the time of day and letting mktime convert back; if either conversion fails, the UTC day's start
 * is returned instead.
 */
#include "platform/local_time.h"

#include <time.h>

namespace qerlin::platform {

std::chrono::sys_seconds LocalMidnight(std::chrono::sys_seconds instant) {
  const time_t seconds = static_cast<time_t>(instant.time_since_epoch().count());
  struct tm local {};
  if (localtime_r(&seconds, &local) == nullptr)
    return std::chrono::floor<std::chrono::days>(instant);
  local.tm_hour = 0;
  local.tm_min = 0;
  local.tm_sec = 0;
  local.tm_isdst = -1;  // the zone's rule for that day, not the offset at `instant`
  const time_t midnight = mktime(&local);
  if (midnight == static_cast<time_t>(-1)) return std::chrono::floor<std::chrono::days>(instant);
  return std::chrono::sys_seconds(std::chrono::seconds(midnight));
}

}  // namespace qerlin::platform
