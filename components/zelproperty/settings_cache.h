// The settings file as last read: parsed once, then served from memory
// until the file's modification time or size changes.
//
// A file modified within the last two seconds is parsed again at each read
// until it is older, because a second change inside the file system's time
// stamp granularity need not move either mark. A missing file reads as an
// empty document; a file that cannot be read or parsed answers its failure
// at every read until it changes. A file that users other than root and the
// process's own could change, or that lies in a folder they could change,
// is not read (kAccessDenied), and is looked at again at every read; the
// check is made when the file is read, since no one but its owner can
// change what it holds and keep its time stamp.
//
// Thread-safe: one mutex guards the cached state, and the parsed document
// handed out is immutable and shared.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "components/zelproperty/settings_document.h"

namespace zel::settings::detail {

struct LoadedSettings {
  int result = kOk;  // kOk, kReadFault or kInvalidData
  SettingsDocument document;
};

class SettingsCache {
 public:
  std::shared_ptr<const LoadedSettings> Load(const std::wstring& path);

 private:
  struct Stamp {
    enum class State { missing, present, unknown } state = State::missing;
    int64_t modified = 0;  // the clock's units (platform/clock.h)
    uint64_t size = 0;

    bool operator==(const Stamp& other) const {
      return state == other.state && modified == other.modified && size == other.size;
    }
  };

  static Stamp StampOf(const std::wstring& path);
  static std::shared_ptr<const LoadedSettings> Read(const std::wstring& path, const Stamp& stamp);

  std::mutex mutex_;
  std::wstring path_;                           // guarded by mutex_
  Stamp stamp_;                                 // guarded by mutex_
  bool settled_ = false;                        // guarded by mutex_
  std::shared_ptr<const LoadedSettings> loaded_;  // guarded by mutex_
};

}  // namespace zel::settings::detail
