// pendractl's JSON for scripts: an entry as one record with its hash in hex,
// its state and its verdict by number and name, and one compact record per
// line. Stateless and thread-safe.
#pragma once

#include <ostream>

#include <json/value.h>

#include "zel/pendra/pendra_entry.h"

namespace pendractl {

// "hash" (64 hexadecimal digits), "state" (see EntryState), "file_paths",
// "inserted_count", "is_enabled", "is_on_server", "usual_analysis_seconds";
// "classification" and "classification_name" only for a classified entry;
// "signer", "file_size" and the times in milliseconds since 1970
// ("creation_time", "submit_time", "last_status_check_time",
// "expected_end_time") only when the entry has them; for a classified entry
// "leaves_store_after", the time in milliseconds since 1970 after which the
// next check removes it (0: the entry holds no status check, so the next
// check does).
Json::Value EntryRecord(const zel::pendra::PendraEntryIfc& entry);

// The classification's number and name, as "classification" and
// "classification_name" members of `record`.
void AddClassification(zel::pendra::Classification classification, Json::Value* record);

// `record` as compact JSON (UTF-8, members in key order) and a line break.
void WriteJsonLine(std::ostream& out, const Json::Value& record);

}  // namespace pendractl
