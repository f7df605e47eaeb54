/*
 * Turns a stored entry into one JSON object and writes objects as single lines, so a script can
 * read the output line by line. EntryRecord gathers the fields, leaves out optional ones the entry
 * lacks, and hands the verdict to AddClassification and the plain times to AddTime. WriteJsonLine
 * serializes whatever record it is given, not just an entry's.
 */
#include "tools/pendractl/entry_json.h"

#include <memory>
#include <optional>

#include <json/writer.h>

#include "framework/utils/text.h"
#include "tools/pendractl/entry_state.h"
#include "tools/pendractl/file_digest.h"
#include "tools/pendractl/verdict_retention.h"

namespace pendractl {

namespace {

// Entry times count units of 100 nanoseconds, so 10000 make a millisecond.
constexpr int64_t kClockUnitsPerMillisecond = 10000;

// A time of 0 means the entry has none, and the member is left out. The division drops the
// remainder: 25000 units become 2.
void AddTime(const char* key, int64_t clock_units, Json::Value* record) {
  if (clock_units != 0) (*record)[key] = Json::Int64(clock_units / kClockUnitsPerMillisecond);
}

}  // namespace

void AddClassification(zel::pendra::Classification classification, Json::Value* record) {
  (*record)["classification"] = static_cast<int>(classification);
  (*record)["classification_name"] = ClassificationName(classification);
}

Json::Value EntryRecord(const zel::pendra::PendraEntryIfc& entry) {
  Json::Value record(Json::objectValue);
  record["hash"] = HashText(entry.GetHash());
  record["state"] = EntryState(entry);
  const zel::pendra::Classification classification = entry.GetClassification();
  // Absent rather than -1, as in the module's own record: scripts test for
  // the member to tell a verdict.
  if (classification != zel::pendra::Unclassified) AddClassification(classification, &record);
  // Set even when the entry has no paths, so scripts find an empty array rather than a missing
  // member.
  Json::Value& paths = record["file_paths"] = Json::Value(Json::arrayValue);
  for (const std::wstring& path : entry.GetFilePaths()) paths.append(zel::to_narrow(path));
  record["inserted_count"] = entry.GetInsertedCount();
  record["is_enabled"] = entry.IsEnabled();
  record["is_on_server"] = entry.IsOnServer();
  record["usual_analysis_seconds"] = entry.GetUsualAnalysisDuration();
  const std::wstring signer = entry.GetSigner();
  if (!signer.empty()) record["signer"] = zel::to_narrow(signer);
  if (entry.GetFileSize() != 0) record["file_size"] = Json::UInt64(entry.GetFileSize());
  AddTime("creation_time", entry.GetCreationTime(), &record);
  AddTime("submit_time", entry.GetSubmitTime(), &record);
  AddTime("last_status_check_time", entry.GetLastStatusCheckTime(), &record);
  AddTime("expected_end_time", entry.GetExpectedEndTime(), &record);
  if (const std::optional<int64_t> after = VerdictLeavesAfter(entry)) {
    // Not through AddTime, which would drop a 0: here 0 has a meaning, and an empty optional
    // stands for absent.
    record["leaves_store_after"] = Json::Int64(*after / kClockUnitsPerMillisecond);
  }
  return record;
}

void WriteJsonLine(std::ostream& out, const Json::Value& record) {
  // One writer per thread: a writer keeps state while it writes.
  static thread_local const std::unique_ptr<Json::StreamWriter> writer = [] {
    Json::StreamWriterBuilder builder;
    // Without indentation the writer puts no line breaks between members, which keeps a record on
    // one line.
    builder["indentation"] = "";
    builder["emitUTF8"] = true;
    return std::unique_ptr<Json::StreamWriter>(builder.newStreamWriter());
  }();
  writer->write(record, &out);
  out << '\n';
}

}  // namespace pendractl
