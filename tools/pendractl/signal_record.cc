/*
 * Wraps the record from EntryRecord with the signal's name and copies the entry's hash to the top
 * level.
 */
#include "tools/pendractl/signal_record.h"

#include "tools/pendractl/entry_json.h"

namespace pendractl {

Json::Value SignalRecord(const char* signal, const zel::pendra::PendraEntryIfc& entry) {
  Json::Value record(Json::objectValue);
  record["signal"] = signal;
  record["entry"] = EntryRecord(entry);
  record["hash"] = record["entry"]["hash"];
  return record;
}

}  // namespace pendractl
