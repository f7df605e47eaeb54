#include "framework/utils/utc_time.h"

namespace zel::utils {
namespace {

constexpr int64_t kSecondsPerDay = 86400;

// Division that rounds toward the past, so that a moment before 1970 falls
// into the day it belongs to.
int64_t floor_div(int64_t value, int64_t divisor) {
  const int64_t quotient = value / divisor;
  return quotient * divisor > value ? quotient - 1 : quotient;
}

}  // namespace

utc_time to_utc_time(int64_t seconds) {
  utc_time fields;
  const int64_t days = floor_div(seconds, kSecondsPerDay);
  const int64_t of_day = seconds - days * kSecondsPerDay;
  fields.hour = static_cast<int>(of_day / 3600);
  fields.minute = static_cast<int>(of_day % 3600 / 60);
  fields.second = static_cast<int>(of_day % 60);

  // Counted in 400-year eras from 0000-03-01, so that the leap day ends a
  // year and every era has the same 146097 days.
  const int64_t from_march = days + 719468;
  const int64_t era = floor_div(from_march, 146097);
  const int64_t day_of_era = from_march - era * 146097;
  const int64_t year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const int64_t month_from_march = (5 * day_of_year + 2) / 153;
  fields.day = static_cast<int>(day_of_year - (153 * month_from_march + 2) / 5 + 1);
  fields.month = static_cast<int>(month_from_march < 10 ? month_from_march + 3 : month_from_march - 9);
  fields.year = era * 400 + year_of_era + (fields.month <= 2 ? 1 : 0);
  return fields;
}

}  // namespace zel::utils
