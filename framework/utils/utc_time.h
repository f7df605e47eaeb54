// The calendar fields of a moment in UTC, as a time stamp is shown to a
// person: the proleptic Gregorian calendar, no time zone, no leap seconds.
// Arithmetic only, the same on every platform. Stateless and thread-safe.
#pragma once

#include <cstdint>

namespace zel::utils {

struct utc_time {
  int64_t year = 1970;
  int month = 1;   // 1-12
  int day = 1;     // 1-31
  int hour = 0;    // 0-23
  int minute = 0;  // 0-59
  int second = 0;  // 0-59
};

// The fields of `seconds` since 1970-01-01 00:00:00 UTC; negative seconds
// lie before it.
utc_time to_utc_time(int64_t seconds);

}  // namespace zel::utils
