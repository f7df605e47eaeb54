#include "framework/utils/platform/volumes.h"

#include "framework/utils/platform/win32/windows_api.h"

#include <vector>

#include "framework/utils/platform/never_destroyed.h"

namespace zel::platform {
namespace {

// A volume GUID name is 49 characters with its terminator.
constexpr DWORD kVolumeNameSize = 64;

class Win32VolumeTable final : public VolumeTable {
 public:
  bool Volumes(std::vector<std::wstring>* names, uint32_t* next_error) override {
    names->clear();
    *next_error = 0;
    wchar_t name[kVolumeNameSize];
    const HANDLE search = ::FindFirstVolumeW(name, kVolumeNameSize);
    if (search == INVALID_HANDLE_VALUE) return false;
    do {
      names->emplace_back(name);
    } while (::FindNextVolumeW(search, name, kVolumeNameSize));
    const DWORD error = ::GetLastError();
    ::FindVolumeClose(search);
    // The volumes before a failed step still count: one of them may serve
    // the path.
    if (error != ERROR_NO_MORE_FILES) *next_error = error;
    return true;
  }

  bool QueryDosDevice(const std::wstring& device_name, std::wstring* target) override {
    wchar_t buffer[MAX_PATH];
    if (::QueryDosDeviceW(device_name.c_str(), buffer, MAX_PATH) == 0) return false;
    // The buffer holds a list of targets; the first one counts.
    *target = buffer;
    return true;
  }

  bool VolumePathNames(const std::wstring& volume_name, std::vector<std::wstring>* paths) override {
    paths->clear();
    DWORD length = 0;
    ::GetVolumePathNamesForVolumeNameW(volume_name.c_str(), nullptr, 0, &length);
    std::vector<wchar_t> buffer(length != 0 ? length : 1);
    if (!::GetVolumePathNamesForVolumeNameW(volume_name.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()),
                                            &length)) {
      return false;
    }
    // A list of zero-terminated paths that ends with an empty one.
    for (const wchar_t* path = buffer.data(); *path != L'\0'; path += wcslen(path) + 1) paths->emplace_back(path);
    return true;
  }
};

}  // namespace

VolumeTable* VolumeTable::Default() {
  // Never destroyed: the host may use the module from its own exit handlers.
  static NeverDestroyed<Win32VolumeTable> table;
  return table.get();
}

}  // namespace zel::platform
