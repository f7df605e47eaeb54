// How pendractl shows entries: a block per entry or a table for people, one
// JSON record per line for scripts (see EntryRecord).
#pragma once

#include <ostream>
#include <vector>

#include "zel/pendra/pendra_entry.h"

namespace pendractl {

// A classified entry's block ends with when its verdict leaves the store,
// or, `removed` by the check that just ran, that it has left.
void PrintEntry(std::ostream& out, const zel::pendra::PendraEntryIfc& entry, bool removed = false);
void PrintTable(std::ostream& out, const std::vector<zel::pendra::EntryRef>& entries);
// One compact JSON record per line.
void PrintJson(std::ostream& out, const zel::pendra::PendraEntryIfc& entry);

}  // namespace pendractl
