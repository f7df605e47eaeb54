// The stage an entry has reached, as pendractl names it, and the names of
// the verdicts. Both come from the entry's own fields alone, so any host
// that reads the same store sees the same. Stateless and thread-safe.
#pragma once

#include "zel/pendra/pendra_entry.h"

namespace pendractl {

// One of:
//   "waiting"    no verdict; never handed to the submitter, not on the server
//   "submitted"  no verdict; handed to the submitter, not yet on the server
//   "on server"  no verdict; the incident server has the file
//   "timed out"  the verdict 0 and a last status check at or after the
//                creation time plus the analysis time-out
//                ("korvodef://config/Pendra/TimeoutMinutes"): what the check
//                cycle stores when an analysis lasts too long, whether or not
//                the file was submitted or reached the server. A time-out
//                happens only in a check that reached the server, so it
//                always leaves that check's time; a verdict 0 the server
//                gives after the time-out reads the same.
//   "resolved"   any other verdict, from the server or from a host
const char* EntryState(const zel::pendra::PendraEntryIfc& entry);

const char* EntryState(const zel::pendra::PendraEntryIfc& entry);

// The verdict's name: "undetermined", "clean", "malicious", "suspicious" for
// 0 to 3, "unclassified" without one, "unknown" for any other value.
const char* ClassificationName(zel::pendra::Classification classification);

}  // namespace pendractl
