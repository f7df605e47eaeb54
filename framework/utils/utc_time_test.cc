#include "framework/utils/utc_time.h"

#include <ctime>
#include <random>

#include <gtest/gtest.h>

namespace zel::utils {
namespace {

bool Same(const utc_time& a, const utc_time& b) {
  return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour && a.minute == b.minute &&
         a.second == b.second;
}

// The edges where a calendar goes wrong: the epoch and the second before
// it, leap days of a year divisible by 400 and of one divisible by 100 only,
// the last second of year 9999 and the first of year 1.
TEST(UtcTimeTest, GivesTheCalendarFieldsOfTheEdges) {
  struct Case {
    int64_t seconds;
    utc_time expected;
  };
  const Case cases[] = {
      {0, {1970, 1, 1, 0, 0, 0}},
      {-1, {1969, 12, 31, 23, 59, 59}},
      {951782400, {2000, 2, 29, 0, 0, 0}},
      {951868799, {2000, 2, 29, 23, 59, 59}},
      {4107456000, {2100, 2, 28, 0, 0, 0}},
      {4107542400, {2100, 3, 1, 0, 0, 0}},
      {253402300799, {9999, 12, 31, 23, 59, 59}},
      {-62135596800, {1, 1, 1, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seconds);
    const utc_time fields = to_utc_time(c.seconds);
    EXPECT_TRUE(Same(fields, c.expected)) << fields.year << '-' << fields.month << '-' << fields.day << ' '
                                          << fields.hour << ':' << fields.minute << ':' << fields.second;
  }
}

// Any moment the C library can break down reads the same.
TEST(UtcTimeTest, AgreesWithTheCLibrary) {
  std::mt19937_64 random(20261223);
  std::uniform_int_distribution<int64_t> moments(0, int64_t{1} << 35);
  for (int i = 0; i < 100000; ++i) {
    const int64_t seconds = moments(random);
    const std::time_t time = static_cast<std::time_t>(seconds);
    if (static_cast<int64_t>(time) != seconds) continue;  // a 32-bit time_t (32-bit Windows) holds less
    const std::tm* tm = std::gmtime(&time);
    if (tm == nullptr) continue;  // beyond what this C library takes
    const utc_time expected{tm->tm_year + 1900, tm->tm_mon + 1, tm->tm_mday, tm->tm_hour, tm->tm_min, tm->tm_sec};
    ASSERT_TRUE(Same(to_utc_time(seconds), expected)) << seconds;
  }
}

}  // namespace
}  // namespace zel::utils
