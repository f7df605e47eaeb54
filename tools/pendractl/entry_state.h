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
//   "resolved"   a verdict, from the server or from a host
//   "timed out"  the verdict 0 while the server did not have the file: what
//                the module stores when an analysis lasts too long (a host
//                that resolves such a file to 0 reads the same)
const char* EntryState(const zel::pendra::PendraEntryIfc& entry);

// The verdict's name: "undetermined", "clean", "malicious", "suspicious" for
// 0 to 3, "unclassified" without one, "unknown" for any other value.
const char* ClassificationName(zel::pendra::Classification classification);

}  // namespace pendractl
