#include "components/zelproperty/settings_cache.h"

#include <exception>
#include <string_view>
#include <vector>

#include "framework/utils/file_content.h"
#include "framework/utils/platform/clock.h"
#include "framework/utils/platform/file_status.h"
#include "framework/utils/platform/last_error.h"
#include "framework/utils/platform/trusted_file.h"

namespace zel::settings::detail {
namespace {

constexpr int64_t kRacyWindow = 2 * 10000000;  // two seconds in clock units

}  // namespace

SettingsCache::Stamp SettingsCache::StampOf(const std::wstring& path) {
  Stamp stamp;
  platform::FileStatus status;
  if (!platform::GetFileStatus(path, &status)) {
    const uint32_t error = platform::LastError();
    const bool missing = error == platform::kErrorFileNotFound || error == platform::kErrorPathNotFound;
    stamp.state = missing ? Stamp::State::missing : Stamp::State::unknown;
    return stamp;
  }
  stamp.modified = status.last_write_time;
  stamp.size = status.size;
  // A folder has a time but no size to go by.
  stamp.state = status.kind == platform::FileKind::kFolder ? Stamp::State::unknown : Stamp::State::present;
  return stamp;
}

std::shared_ptr<const LoadedSettings> SettingsCache::Read(const std::wstring& path, const Stamp& stamp) {
  auto loaded = std::make_shared<LoadedSettings>();
  if (stamp.state == Stamp::State::missing) return loaded;
  // Whoever may write the file could point the product at a server of
  // their own.
  if (!platform::IsTrustedForConfiguration(path)) {
    loaded->result = kAccessDenied;
    return loaded;
  }
  if (stamp.state != Stamp::State::present) {
    loaded->result = kReadFault;
    return loaded;
  }
  std::vector<uint8_t> content;
  try {
    // An operator's editor rewrites the file in place: the read must not
    // keep it out, and a half-written file fails the parse below.
    content = utils::get_shared_file_content(path);
  } catch (const std::exception&) {
    loaded->result = kReadFault;
    return loaded;
  }
  const std::string_view json(reinterpret_cast<const char*>(content.data()), content.size());
  if (!SettingsDocument::Parse(json, &loaded->document)) loaded->result = kInvalidData;
  return loaded;
}

std::shared_ptr<const LoadedSettings> SettingsCache::Load(const std::wstring& path) {
  const Stamp stamp = StampOf(path);
  std::lock_guard<std::mutex> lock(mutex_);
  if (loaded_ && settled_ && stamp == stamp_ && path == path_) return loaded_;

  loaded_ = Read(path, stamp);
  path_ = path;
  stamp_ = stamp;
  // A refused file is looked at again at each read: mending its modes
  // changes neither its time nor its size.
  settled_ = stamp.state == Stamp::State::missing ||
             (stamp.state == Stamp::State::present && loaded_->result != kAccessDenied &&
              platform::RealSystemTime() - stamp.modified > kRacyWindow);
  return loaded_;
}

}  // namespace zel::settings::detail
