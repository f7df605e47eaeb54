/*
 * Formats the system's real-time clock as a UTC timestamp with milliseconds.
 */
#include "pendrad/platform/wall_clock.h"

#include <time.h>

#include <cstdio>

namespace pendrad::platform {

std::string UtcTimestamp() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm utc{};
  gmtime_r(&now.tv_sec, &utc);
  char text[96];
  // The division truncates, so 999999999 ns gives 999 and the fraction stays three digits.
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(now.tv_nsec / 1000000));
  return text;
}

}  // namespace pendrad::platform
