/*
 * Works out when a classified entry is due to leave the store and words that time for people; the
 * text is built from the computed time, so both follow one rule.
 */
#include "tools/pendractl/verdict_retention.h"

#include "framework/utils/platform/format.h"
#include "framework/utils/utc_time.h"

namespace pendractl {

namespace {

constexpr int64_t kVerdictRetentionUnits = 3000000000;  // 5 minutes
constexpr int64_t kClockUnitsPerSecond = 10000000;

}  // namespace

std::optional<int64_t> VerdictLeavesAfter(const zel::pendra::PendraEntryIfc& entry) {
  if (entry.GetClassification() == zel::pendra::Unclassified) return std::nullopt;
  const int64_t last_check = entry.GetLastStatusCheckTime();
  // Zero is passed on without the retention added: 0 plus 5 minutes would read as a real time,
  // 00:05:00 on 1970-01-01, and VerdictLeavesText tells the two cases apart by testing for 0.
  return last_check == 0 ? 0 : last_check + kVerdictRetentionUnits;
}

std::string VerdictLeavesText(const zel::pendra::PendraEntryIfc& entry) {
  const std::optional<int64_t> after = VerdictLeavesAfter(entry);
  if (!after) return std::string();
  if (*after == 0) return "the verdict leaves the store at the next check (no status check recorded)";
  // To the second, as the entry's other times are shown.
  const zel::utils::utc_time utc = zel::utils::to_utc_time(*after / kClockUnitsPerSecond);
  return zel::platform::FormatNarrow("the verdict leaves the store at the first check after %lld-%02d-%02d "
                                     "%02d:%02d:%02d UTC",
                                     static_cast<long long>(utc.year), utc.month, utc.day, utc.hour, utc.minute,
                                     utc.second);
}

}  // namespace pendractl
