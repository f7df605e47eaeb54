#include "components/zelsender/submit_folder.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <iterator>
#include <random>
#include <ratio>

#include "framework/utils/file_deletion.h"
#include "framework/utils/paths.h"
#include "framework/utils/platform/env.h"
#include "framework/utils/platform/file_status.h"
#include "framework/utils/text.h"

namespace zelsender {

namespace {
constexpr wchar_t kRequestExtension[] = L".submit";
constexpr wchar_t kClaimMarker[] = L".claim-";

// A claimed name ends in ".claim-<claim time>-<claimant>", the time in
// hexadecimal milliseconds of the wall clock: the claimed file keeps the
// request's write time, which says nothing of when it was claimed. The wall
// clock, unlike a steady one, still counts after a reboot, when the claims of
// launches that died with the machine are to be given back.
std::wstring ClaimTimeText(std::chrono::system_clock::time_point time) {
  const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
  char text[16];
  const auto result = std::to_chars(text, text + sizeof(text), static_cast<uint64_t>(milliseconds), 16);
  return std::wstring(text, result.ptr);
}

// The claim time of a claimed name's part after the marker; empty when it has
// none (an earlier form of the name held only the claimant).
std::optional<std::chrono::system_clock::time_point> ClaimTime(const std::wstring& wide_claim) {
  const std::string claim = zel::to_narrow(wide_claim);
  const size_t end = claim.find('-');
  if (end == 0 || end == std::string::npos) return std::nullopt;
  uint64_t milliseconds = 0;
  const auto result = std::from_chars(claim.data(), claim.data() + end, milliseconds, 16);
  if (result.ec != std::errc() || result.ptr != claim.data() + end) return std::nullopt;
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::milliseconds(milliseconds)));
}

std::optional<std::chrono::system_clock::time_point> WriteTime(const std::wstring& file) {
  zel::platform::FileStatus status;
  if (!zel::platform::GetFileStatus(file, &status)) return std::nullopt;
  using ClockUnits = std::chrono::duration<int64_t, std::ratio<1, 10000000>>;  // 100 ns since 1970
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(ClockUnits(status.last_write_time)));
}

bool EndsWith(const std::wstring& text, const std::wstring& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}
}  // namespace

SubmitFolder::SubmitFolder(std::wstring folder)
    : folder_(std::move(folder)),
      sending_(zel::utils::join_path(folder_, L".sending")),
      rejected_(zel::utils::join_path(folder_, L".rejected")) {
  std::random_device random;
  claimant_ = std::to_wstring(random()) + std::to_wstring(random());
}

std::vector<std::wstring> SubmitFolder::Waiting() const {
  std::vector<std::wstring> files;
  std::vector<zel::platform::DirectoryEntry> entries;
  if (!zel::platform::Env::Current()->ListFolder(folder_, &entries)) return files;
  for (const zel::platform::DirectoryEntry& entry : entries) {
    // ".submit" alone is a hidden name, not a request.
    if (entry.is_directory || entry.name.size() <= std::size(kRequestExtension) - 1 ||
        !EndsWith(entry.name, kRequestExtension)) {
      continue;
    }
    // A FIFO or socket named like a request would block or fail the read.
    std::wstring path = zel::utils::join_path(folder_, entry.name);
    zel::platform::FileStatus status;
    if (zel::platform::GetFileStatus(path, &status) && status.kind == zel::platform::FileKind::kFile) {
      files.push_back(std::move(path));
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::optional<ClaimedFile> SubmitFolder::Claim(const std::wstring& file) {
  zel::platform::Env* env = zel::platform::Env::Current();
  env->CreateDirectory(sending_);  // there already but for the first claim
  // The time is in the name the rename gives, so no claim is ever without it.
  const std::wstring suffix = kClaimMarker + ClaimTimeText(std::chrono::system_clock::now()) + L"-" + claimant_;
  ClaimedFile claimed{file, zel::utils::join_path(sending_, zel::utils::name_part(file) + suffix)};
  // The rename is atomic: of several submitters exactly one moves the file.
  if (!env->ReplaceFile(file, claimed.claimed)) return std::nullopt;
  return claimed;
}

void SubmitFolder::Release(const ClaimedFile& file) {
  zel::platform::Env::Current()->ReplaceFile(file.claimed, file.original);
}

void SubmitFolder::Done(const ClaimedFile& file) { zel::utils::delete_file(file.claimed); }

bool SubmitFolder::Reject(const ClaimedFile& file) {
  zel::platform::Env* env = zel::platform::Env::Current();
  env->CreateDirectory(rejected_);
  return env->ReplaceFile(file.claimed, zel::utils::join_path(rejected_, zel::utils::name_part(file.original)));
}

void SubmitFolder::ReleaseStaleClaims(std::chrono::system_clock::duration age) {
  std::vector<zel::platform::DirectoryEntry> entries;
  if (!zel::platform::Env::Current()->ListFolder(sending_, &entries)) return;
  const auto now = std::chrono::system_clock::now();
  for (const zel::platform::DirectoryEntry& entry : entries) {
    const std::wstring& name = entry.name;
    const size_t marker = name.rfind(kClaimMarker);
    if (marker == std::wstring::npos) continue;
    const std::wstring path = zel::utils::join_path(sending_, name);
    // A claim without a time was made by an earlier version, whose launches
    // are gone once this one runs: judged by its write time, as they did,
    // rather than kept for ever unsent.
    std::optional<std::chrono::system_clock::time_point> claimed =
        ClaimTime(name.substr(marker + std::size(kClaimMarker) - 1));
    if (!claimed) claimed = WriteTime(path);
    if (!claimed || now - *claimed < age) continue;
    zel::platform::Env::Current()->ReplaceFile(path, zel::utils::join_path(folder_, name.substr(0, marker)));
  }
}

}  // namespace zelsender
