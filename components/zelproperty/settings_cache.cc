#include "components/zelproperty/settings_cache.h"

#include <chrono>
#include <fstream>
#include <iterator>
#include <system_error>

#include "framework/utils/platform/trusted_file.h"

namespace zel::settings::detail {
namespace {

namespace fs = std::filesystem;

constexpr auto kRacyWindow = std::chrono::seconds(2);

}  // namespace

SettingsCache::Stamp SettingsCache::StampOf(const fs::path& path) {
  Stamp stamp;
  std::error_code error;
  stamp.modified = fs::last_write_time(path, error);
  if (error) {
    const bool missing = error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory;
    stamp.state = missing ? Stamp::State::missing : Stamp::State::unknown;
    stamp.modified = {};
    return stamp;
  }
  stamp.size = fs::file_size(path, error);
  stamp.state = error ? Stamp::State::unknown : Stamp::State::present;
  return stamp;
}

std::shared_ptr<const LoadedSettings> SettingsCache::Read(const fs::path& path, const Stamp& stamp) {
  auto loaded = std::make_shared<LoadedSettings>();
  if (stamp.state == Stamp::State::missing) return loaded;
  // Whoever may write the file could point the product at a server of
  // their own.
  if (!platform::IsTrustedForConfiguration(path.wstring())) {
    loaded->result = kAccessDenied;
    return loaded;
  }
  std::ifstream in;
  if (stamp.state == Stamp::State::present) in.open(path, std::ios::binary);
  if (!in.is_open()) {
    loaded->result = kReadFault;
    return loaded;
  }
  const std::string json{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) {
    loaded->result = kReadFault;
  } else if (!SettingsDocument::Parse(json, &loaded->document)) {
    loaded->result = kInvalidData;
  }
  return loaded;
}

std::shared_ptr<const LoadedSettings> SettingsCache::Load(const std::wstring& path) {
  const fs::path file(path);
  const Stamp stamp = StampOf(file);
  std::lock_guard<std::mutex> lock(mutex_);
  if (loaded_ && settled_ && stamp == stamp_ && path == path_) return loaded_;

  loaded_ = Read(file, stamp);
  path_ = path;
  stamp_ = stamp;
  // A refused file is looked at again at each read: mending its modes
  // changes neither its time nor its size.
  settled_ = stamp.state == Stamp::State::missing ||
             (stamp.state == Stamp::State::present && loaded_->result != kAccessDenied &&
              fs::file_time_type::clock::now() - stamp.modified > kRacyWindow);
  return loaded_;
}

}  // namespace zel::settings::detail
