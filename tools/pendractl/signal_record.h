// A signal of the module as one JSON record, the way `watch --json` prints it
// and `ui` sends it to its page. Stateless and thread-safe.
#pragma once

#include <json/value.h>

#include "zel/pendra/pendra_entry.h"

namespace pendractl {

// "signal" (file_added, file_enabled, file_resolved, file_removed,
// file_timed_out), "entry" (EntryRecord) and the entry's "hash"; the caller
// adds what else the signal carries ("path", the classification).
Json::Value SignalRecord(const char* signal, const zel::pendra::PendraEntryIfc& entry);

}  // namespace pendractl
