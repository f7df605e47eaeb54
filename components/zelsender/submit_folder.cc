#include "components/zelsender/submit_folder.h"

#include <algorithm>
#include <random>

namespace zelsender {

namespace {
constexpr char kRequestExtension[] = ".submit";
constexpr char kClaimMarker[] = ".claim-";
}  // namespace

SubmitFolder::SubmitFolder(std::filesystem::path folder)
    : folder_(std::move(folder)), sending_(folder_ / ".sending") {
  std::random_device random;
  claim_suffix_ = kClaimMarker + std::to_string(random()) + std::to_string(random());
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
  ClaimedFile claimed{file, sending_ / (file.filename().string() + claim_suffix_)};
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

void SubmitFolder::ReleaseStaleClaims(std::filesystem::file_time_type::duration age) {
  std::error_code error;
  const auto now = std::filesystem::file_time_type::clock::now();
  for (std::filesystem::directory_iterator it(sending_, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    const size_t marker = name.rfind(kClaimMarker);
    if (marker == std::string::npos) continue;
    std::error_code time_error;
    const auto written = std::filesystem::last_write_time(it->path(), time_error);
    if (time_error || now - written < age) continue;
    std::error_code ignored;
    std::filesystem::rename(it->path(), folder_ / name.substr(0, marker), ignored);
  }
}

}  // namespace zelsender
