/*
 * Turns instants into the machine's local calendar with localtime_r and mktime, falling back to
 * UTC when the C library cannot convert.
 */
#include "platform/text/local_time.h"

#include <time.h>

namespace qerlin::platform {

std::chrono::sys_seconds LocalMidnight(std::chrono::sys_seconds instant) {
  const time_t seconds = static_cast<time_t>(instant.time_since_epoch().count());
  struct tm local {};
  // If the instant cannot be broken down, the UTC day start is returned instead.
  if (localtime_r(&seconds, &local) == nullptr)
    return std::chrono::floor<std::chrono::days>(instant);
  local.tm_hour = 0;
  local.tm_min = 0;
  local.tm_sec = 0;
  local.tm_isdst = -1;  // the zone's rule for that day, not the offset at `instant`
  // mktime reads the fields as local time, so the result is that day's local midnight in UTC
  // seconds.
  const time_t midnight = mktime(&local);
  if (midnight == static_cast<time_t>(-1)) return std::chrono::floor<std::chrono::days>(instant);
  return std::chrono::sys_seconds(std::chrono::seconds(midnight));
}

LocalDateTime LocalTimeOf(std::chrono::system_clock::time_point instant) {
  using namespace std::chrono;
  // Flooring rather than truncating keeps the millisecond part 0 to 999 for instants before 1970.
  const auto seconds = floor<std::chrono::seconds>(instant);
  const time_t whole = static_cast<time_t>(seconds.time_since_epoch().count());
  struct tm local {};
  if (localtime_r(&whole, &local) == nullptr) gmtime_r(&whole, &local);
  LocalDateTime result;
  result.year = local.tm_year + 1900;
  result.month = static_cast<unsigned>(local.tm_mon + 1);
  result.day = static_cast<unsigned>(local.tm_mday);
  result.hour = static_cast<unsigned>(local.tm_hour);
  result.minute = static_cast<unsigned>(local.tm_min);
  result.second = static_cast<unsigned>(local.tm_sec);
  result.millisecond =
      static_cast<unsigned>(duration_cast<milliseconds>(instant - seconds).count());
  return result;
}

}  // namespace qerlin::platform
