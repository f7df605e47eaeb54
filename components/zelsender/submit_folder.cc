#include "components/zelsender/submit_folder.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <random>

namespace zelsender {

namespace {
constexpr char kRequestExtension[] = ".submit";
constexpr char kClaimMarker[] = ".claim-";

// A claimed name ends in ".claim-<claim time>-<claimant>", the time in
// hexadecimal milliseconds of the wall clock: the claimed file keeps the
// request's write time, which says nothing of when it was claimed. The wall
// clock, unlike a steady one, still counts after a reboot, when the claims of
// launches that died with the machine are to be given back.
std::string ClaimTimeText(std::chrono::system_clock::time_point time) {
  const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
  char text[16];
  const auto result = std::to_chars(text, text + sizeof(text), static_cast<uint64_t>(milliseconds), 16);
  return std::string(text, result.ptr);
}

// The claim time of a claimed name's part after the marker; empty when it has
// none (an earlier form of the name held only the claimant).
std::optional<std::chrono::system_clock::time_point> ClaimTime(const std::string& claim) {
  const size_t end = claim.find('-');
  if (end == 0 || end == std::string::npos) return std::nullopt;
  uint64_t milliseconds = 0;
  const auto result = std::from_chars(claim.data(), claim.data() + end, milliseconds, 16);
  if (result.ec != std::errc() || result.ptr != claim.data() + end) return std::nullopt;
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::milliseconds(milliseconds)));
}

std::optional<std::chrono::system_clock::time_point> WriteTime(const std::filesystem::path& file) {
  std::error_code error;
  const auto written = std::filesystem::last_write_time(file, error);
  if (error) return std::nullopt;
  // The file clock's epoch is not the wall clock's: converted through now.
  return std::chrono::system_clock::now() + std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                                written - std::filesystem::file_time_type::clock::now());
}
}  // namespace

SubmitFolder::SubmitFolder(std::filesystem::path folder)
    : folder_(std::move(folder)), sending_(folder_ / ".sending"), rejected_(folder_ / ".rejected") {
  std::random_device random;
  claimant_ = std::to_string(random()) + std::to_string(random());
}

std::vector<std::filesystem::path> SubmitFolder::Waiting() const {
  std::vector<std::filesystem::path> files;
  std::error_code error;
  for (std::filesystem::directory_iterator it(folder_, error), end; !error && it != end; it.increment(error)) {
    if (it->path().extension() == kRequestExtension && it->is_regular_file(error)) files.push_back(it->path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::optional<ClaimedFile> SubmitFolder::Claim(const std::filesystem::path& file) {
  std::error_code error;
  std::filesystem::create_directory(sending_, error);
  // The time is in the name the rename gives, so no claim is ever without it.
  const std::string suffix = kClaimMarker + ClaimTimeText(std::chrono::system_clock::now()) + "-" + claimant_;
  ClaimedFile claimed{file, sending_ / (file.filename().string() + suffix)};
  // rename is atomic: of several submitters exactly one moves the file.
  std::filesystem::rename(file, claimed.claimed, error);
  if (error) return std::nullopt;
  return claimed;
}

void SubmitFolder::Release(const ClaimedFile& file) {
  std::error_code error;
  std::filesystem::rename(file.claimed, file.original, error);
}

void SubmitFolder::Done(const ClaimedFile& file) {
  std::error_code error;
  std::filesystem::remove(file.claimed, error);
}

bool SubmitFolder::Reject(const ClaimedFile& file) {
  std::error_code error;
  std::filesystem::create_directory(rejected_, error);
  std::filesystem::rename(file.claimed, rejected_ / file.original.filename(), error);
  return !error;
}

void SubmitFolder::ReleaseStaleClaims(std::chrono::system_clock::duration age) {
  std::error_code error;
  const auto now = std::chrono::system_clock::now();
  for (std::filesystem::directory_iterator it(sending_, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    const size_t marker = name.rfind(kClaimMarker);
    if (marker == std::string::npos) continue;
    // A claim without a time was made by an earlier version, whose launches
    // are gone once this one runs: judged by its write time, as they did,
    // rather than kept for ever unsent.
    std::optional<std::chrono::system_clock::time_point> claimed =
        ClaimTime(name.substr(marker + sizeof(kClaimMarker) - 1));
    if (!claimed) claimed = WriteTime(it->path());
    if (!claimed || now - *claimed < age) continue;
    std::error_code ignored;
    std::filesystem::rename(it->path(), folder_ / name.substr(0, marker), ignored);
  }
}

}  // namespace zelsender
