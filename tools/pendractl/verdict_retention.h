// When a verdict leaves the store: the check cycle removes a classified
// entry at its first check more than 5 minutes after the entry's last status
// check, and an entry that holds no status check (its checks never reached
// the server, or a host resolved it first) at its very next check. Stateless
// and thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "zel/pendra/pendra_entry.h"

namespace pendractl {

// Absent for an unclassified entry; otherwise the time (clock units, 100 ns
// since 1970) after which the next check removes the entry: 0 when it holds
// no status check, so that the next check does.
std::optional<int64_t> VerdictLeavesAfter(const zel::pendra::PendraEntryIfc& entry);

// "the verdict leaves the store at the first check after 2027-01-02 22:10:00
// UTC", or "... at the next check (no status check recorded)"; empty for an
// unclassified entry.
std::string VerdictLeavesText(const zel::pendra::PendraEntryIfc& entry);

}  // namespace pendractl
