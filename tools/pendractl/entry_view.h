// How pendractl shows entries: a block per entry or a table for people, the
// entry's own JSON record for scripts.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "zel/pendra/pendra_entry.h"

namespace pendractl {

// "waiting" (not yet on the server), "analysing" or "resolved".
std::string EntryState(const zel::pendra::PendraEntryIfc& entry);

void PrintEntry(std::ostream& out, const zel::pendra::PendraEntryIfc& entry);
void PrintTable(std::ostream& out, const std::vector<zel::pendra::EntryRef>& entries);
// One compact JSON record per line.
void PrintJson(std::ostream& out, const zel::pendra::PendraEntryIfc& entry);

}  // namespace pendractl
