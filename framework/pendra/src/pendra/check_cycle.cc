// The check cycle: asks the incident service about an unclassified entry,
// applies the answer, times the analysis out, relaunches the submitter while
// the server lacks the file, and removes a classified entry once its last
// status check is old enough.
#include "framework/backend/src/vesk/result_query.h"
#include "framework/mi/log.h"
#include "framework/pendra/src/pendra/pendra_entry.h"
#include "framework/pendra/src/pendra/pendra_module.h"
#include "framework/pendra/src/pendra/settings.h"
#include "framework/utils/platform/clock.h"
#include "framework/utils/text.h"

namespace zel::pendra::detail {

namespace {

constexpr int64_t kClockUnitsPerMs = 10000;
constexpr int64_t kMinute = 600000000;
constexpr int64_t kVerdictRetention = 5 * kMinute;
constexpr int64_t kSubmitterRelaunchInterval = 5 * kMinute;

uint64_t NowMs() { return static_cast<uint64_t>(platform::SystemTime() / kClockUnitsPerMs); }

// A time read from an entry file plus an interval. A crafted file may hold
// any time; the sum then wraps, as the entry's own conversions of its times
// do, instead of overflowing.
int64_t WrappingSum(int64_t time, int64_t interval) {
  return static_cast<int64_t>(static_cast<uint64_t>(time) + static_cast<uint64_t>(interval));
}

}  // namespace

EntryRef PendraModule::GetEntry(const Hash& hash) { return UpdateEntry(hash, EntryFilePath(hash)); }

PendraModule::EntryPtr PendraModule::UpdateEntry(const Hash& hash, const std::wstring& entry_file_path) {
  auto [entry, outcome] = CheckEntry(hash, entry_file_path);
  if (!entry) return nullptr;
  if (outcome == CheckOutcome::resolved) {
    const Classification classification = entry->GetClassification();
    mi::log_line(1, mi::kPendraChannel) << L"File resolved (from OnPushNotification) to "
                                        << static_cast<int32_t>(classification) << L". Hash: "
                                        << to_hex(hash, false);
    file_resolved(entry, classification);
  } else if (outcome == CheckOutcome::removed) {
    mi::log_line(0, mi::kPendraChannel) << L"Pendra entry removed (from OnPushNotification). Hash: "
                                        << to_hex(hash, false);
    file_removed(entry);
  }
  return entry;
}

std::pair<PendraModule::EntryPtr, PendraModule::CheckOutcome> PendraModule::CheckEntry(
    const Hash& hash, const std::wstring& entry_file_path) {
  const EntryLocks::Guard lock = GetEntryLock(hash);
  EntryPtr entry = LoadEntry(entry_file_path);
  if (!entry) return {nullptr, CheckOutcome::none};

  if (entry->record().has_classification()) {
    if (WrappingSum(entry->GetLastStatusCheckTime(), kVerdictRetention) >= platform::SystemTime()) {
      return {std::move(entry), CheckOutcome::none};
    }
    // Dropped before the lock is left: a second check of the same old verdict
    // would otherwise remove and signal it again, and a capture in between
    // would be deleted with it.
    DropEntry(hash);
    return {std::move(entry), CheckOutcome::removed};
  }

  if (QueryStatus(entry, entry_file_path)) return AfterTimeOut(std::move(entry), entry_file_path);
  if (entry->record().has_classification()) return {std::move(entry), CheckOutcome::resolved};

  if (!entry->IsOnServer() &&
      platform::SystemTime() - last_submitter_launch_.load() > kSubmitterRelaunchInterval) {
    LaunchSubmitter();
  }
  return {std::move(entry), CheckOutcome::none};
}

// A subscriber of file_timed_out may have changed the entry through the
// module meanwhile (on this thread: the entry lock lets its holder in
// again), and that change's own signal told the host. The time-out's
// verdict is reported only while the entry file still holds it, so that a
// later file_resolved never contradicts a removal or another verdict; it
// then names the object that file_timed_out named.
std::pair<PendraModule::EntryPtr, PendraModule::CheckOutcome> PendraModule::AfterTimeOut(
    EntryPtr timed_out, const std::wstring& entry_file_path) {
  EntryPtr stored = LoadEntry(entry_file_path);
  if (!stored) return {std::move(timed_out), CheckOutcome::none};
  if (stored->record().classification() != timed_out->record().classification()) {
    return {std::move(stored), CheckOutcome::none};
  }
  return {std::move(timed_out), CheckOutcome::resolved};
}

bool PendraModule::QueryStatus(const EntryPtr& entry, const std::wstring& entry_file_path) {
  gpb::PendraEntry& record = entry->record();
  record.set_last_status_check_time(NowMs());

  const std::shared_ptr<const Backend> backend = std::atomic_load(&backend_);
  const std::optional<vesk::QueryReply> reply = vesk::QueryIncidentService(
      backend->vesk_client, entry->GetHash(), backend->client_identity, &IncidenceServer, &FleetToken);
  if (!reply) return false;
  record.set_last_status_check_time(NowMs());

  const std::optional<vesk::ResultAnswer> answer = vesk::DecodeResultAnswer(reply->status, reply->body);
  if (!answer) return false;

  if (answer->status == 0) {
    record.set_is_on_server(answer->is_on_server);
    if (answer->usual_analysis_duration) {
      const uint64_t duration = *answer->usual_analysis_duration;
      record.set_usual_analysis_duration(duration);
      record.set_expected_end_time((answer->time ? *answer->time : NowMs()) + duration);
    } else {
      record.clear_expected_end_time();
    }
    if (answer->classification) record.set_classification(*answer->classification);
  } else if (answer->status == 1) {
    if (answer->usual_analysis_duration) {
      const uint64_t duration = *answer->usual_analysis_duration;
      record.set_usual_analysis_duration(duration);
      record.set_expected_end_time(NowMs() + duration);
    } else {
      record.clear_expected_end_time();
    }
  }

  bool timed_out = false;
  if (!record.has_classification()) {
    const int64_t timeout = static_cast<int64_t>(TimeoutMinutes()) * kMinute;
    if (WrappingSum(entry->GetCreationTime(), timeout) < platform::SystemTime()) {
      record.set_classification(Undetermined);
      mi::log_line(1, mi::kPendraChannel) << L"File timeouted. Hash: " << to_hex(entry->GetHash(), false);
      timed_out = true;
    }
  }
  entry->SaveToFile(entry_file_path);
  // Fired once the time-out is saved, still under the entry lock: a
  // subscriber that reads, resolves or removes the entry meets the saved
  // time-out, and nothing of this cycle is saved over what it did.
  if (timed_out) file_timed_out(entry);
  return timed_out;
}

}  // namespace zel::pendra::detail
