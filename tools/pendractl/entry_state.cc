/*
 * Maps an entry's fields to the words pendractl shows. The verdict is looked at first, then the
 * server flag, and the submit time only when neither settles the stage. The returned pointers are
 * string literals, so callers need not free or copy them.
 */
#include "tools/pendractl/entry_state.h"

namespace pendractl {

const char* EntryState(const zel::pendra::PendraEntryIfc& entry) {
  const zel::pendra::Classification classification = entry.GetClassification();
  const bool on_server = entry.IsOnServer();
  if (classification == zel::pendra::Unclassified) {
    if (on_server) return "on server";
    return entry.GetSubmitTime() != 0 ? "submitted" : "waiting";
  }
  // The server only judges a file it has; the time-out stores 0 regardless.
  return classification == zel::pendra::Undetermined && !on_server ? "timed out" : "resolved";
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
