/*
 * Implements the in-memory half of a captured file's entry: its factories, typed getters, and the
 * rules for when the module submits the file again or asks for its status. The values stay in the
 * protobuf record; getters convert them on the way out, UTF-8 text to wide strings and stored
 * milliseconds to 100 ns clock units. The two timing rules test whether a field is present before
 * reading it, so a time that was never set differs from a stored 0.
 */
#include "framework/pendra/src/pendra/pendra_entry.h"

#include "framework/utils/platform/clock.h"
#include "framework/utils/text.h"

namespace zel::pendra {
namespace {

constexpr uint64_t kClockUnitsPerMillisecond = 10000;
constexpr int64_t kResubmitInterval = 3000000000;     // 5 minutes
constexpr int64_t kStatusCheckInterval = 600000000;   // 60 seconds
constexpr uint32_t kDefaultAnalysisSeconds = 21600;  // 6 hours

// Unsigned arithmetic: a stored time from a JSON record may be large enough
// to overflow; it then wraps like the 64-bit clock values it is compared to.
int64_t ToClock(uint64_t milliseconds) {
  return static_cast<int64_t>(milliseconds * kClockUnitsPerMillisecond);
}

// The interval is added while the value is still unsigned, so a huge stored time wraps instead of
// overflowing a signed sum.
int64_t ToClockPlus(uint64_t milliseconds, int64_t interval) {
  return static_cast<int64_t>(milliseconds * kClockUnitsPerMillisecond + static_cast<uint64_t>(interval));
}

}  // namespace

std::shared_ptr<PendraEntry> PendraEntry::Create(const Hash& hash, uint64_t file_size,
                                                 const std::wstring& signer) {
  auto entry = std::make_shared<PendraEntry>(Passkey{});
  gpb::PendraEntry& record = entry->record_;
  record.set_hash(hash.data(), hash.size());
  // An unknown size leaves the field absent; GetFileSize reads 0 either way.
  if (file_size != 0) record.set_file_size(static_cast<int64_t>(file_size));
  if (!signer.empty()) record.set_signer(to_narrow(signer));
  // Division drops the part below a millisecond, so GetCreationTime can be up to 9999 units
  // earlier than the clock read here.
  record.set_creation_time(static_cast<uint64_t>(platform::SystemTime()) / kClockUnitsPerMillisecond);
  record.set_inserted_count(0);
  return entry;
}

std::shared_ptr<PendraEntry> PendraEntry::CreateEmpty() { return std::make_shared<PendraEntry>(Passkey{}); }

Hash PendraEntry::GetHash() const {
  const std::string& hash = record_.hash();
  return Hash(hash.begin(), hash.end());
}

std::vector<std::wstring> PendraEntry::GetFilePaths() const {
  std::vector<std::wstring> paths;
  paths.reserve(static_cast<size_t>(record_.file_paths_size()));
  for (const std::string& path : record_.file_paths()) paths.push_back(to_wide(path));
  return paths;
}

Classification PendraEntry::GetClassification() const {
  return record_.has_classification() ? static_cast<Classification>(record_.classification())
                                      : Unclassified;
}

bool PendraEntry::IsEnabled() const { return record_.is_enabled(); }

int32_t PendraEntry::GetInsertedCount() const { return record_.inserted_count(); }

bool PendraEntry::IsOnServer() const { return record_.is_on_server(); }

bool PendraEntry::ShouldSubmit() const {
  if (IsOnServer()) return false;
  if (!record_.has_submit_time()) return true;
  // The comparison is strict: a submit_time of 1000 ms gives 10000000 + 3000000000, so the file is
  // due again from clock value 3010000001 on.
  return ToClockPlus(record_.submit_time(), kResubmitInterval) < platform::SystemTime();
}

int64_t PendraEntry::GetCreationTime() const { return ToClock(record_.creation_time()); }
int64_t PendraEntry::GetSubmitTime() const { return ToClock(record_.submit_time()); }
int64_t PendraEntry::GetExpectedEndTime() const { return ToClock(record_.expected_end_time()); }
int64_t PendraEntry::GetLastStatusCheckTime() const { return ToClock(record_.last_status_check_time()); }

uint64_t PendraEntry::GetFileSize() const { return static_cast<uint64_t>(record_.file_size()); }

std::wstring PendraEntry::GetSigner() const { return to_wide(record_.signer()); }

uint32_t PendraEntry::GetUsualAnalysisDuration() const {
  if (!record_.has_usual_analysis_duration()) return kDefaultAnalysisSeconds;
  // Stored in milliseconds, returned in whole seconds rounded down: 60000 gives 60, 999 gives 0.
  return static_cast<uint32_t>(record_.usual_analysis_duration() / 1000);
}

bool PendraEntry::HasFilePath(const std::string& path) const {
  // Taken once, so one call compares each stored path under the same rules even if the global
  // locale changes meanwhile.
  const std::locale locale;  // the global locale at the time of the call
  for (const std::string& stored : record_.file_paths()) {
    if (nocase::compare(stored.c_str(), path.c_str(), stored.size(), path.size(), npos, locale) == 0)
      return true;
  }
  return false;
}

void PendraEntry::AddFilePath(const std::string& path) { record_.add_file_paths(path); }

bool PendraEntry::NeedsStatusCheck() const {
  // Presence decides here, not the value: once a classification is set, status checks stop for
  // this entry.
  if (record_.has_classification()) return false;
  if (!record_.has_last_status_check_time()) return true;
  return ToClockPlus(record_.last_status_check_time(), kStatusCheckInterval) < platform::SystemTime();
}

}  // namespace zel::pendra
