#include "tools/pendractl/entry_state.h"

#include "tools/pendractl/pendra_settings.h"

namespace pendractl {

namespace {

constexpr int64_t kClockUnitsPerMinute = 600000000;

// The check cycle times an analysis out when the creation time (0 when
// absent) plus the time-out lies before now, and saves that check's time.
bool TimedOut(const zel::pendra::PendraEntryIfc& entry) {
  const int64_t last_check = entry.GetLastStatusCheckTime();
  return entry.GetClassification() == zel::pendra::Undetermined && last_check != 0 &&
         last_check >= entry.GetCreationTime() + int64_t{AnalysisTimeoutMinutes()} * kClockUnitsPerMinute;
}

}  // namespace

const char* EntryState(const zel::pendra::PendraEntryIfc& entry) {
  const zel::pendra::Classification classification = entry.GetClassification();
  const bool on_server = entry.IsOnServer();
  if (classification == zel::pendra::Unclassified) {
    if (on_server) return "on server";
    return entry.GetSubmitTime() != 0 ? "submitted" : "waiting";
  }
  return TimedOut(entry) ? "timed out" : "resolved";
}

const char* ClassificationName(zel::pendra::Classification classification) {
  switch (classification) {
    case zel::pendra::Unclassified:
      return "unclassified";
    case zel::pendra::Undetermined:
      return "undetermined";
    case zel::pendra::Clean:
      return "clean";
    case zel::pendra::Malicious:
      return "malicious";
    case zel::pendra::Suspicious:
      return "suspicious";
  }
  // Outside the switch, so a number without an enumerator still gets a name.
  return "unknown";
}

}  // namespace pendractl
