// The known folders on Linux: the layer's settings name them.
#include "framework/utils/platform/known_folders.h"

#include <cstring>
#include <string>

#include "framework/utils/platform/posix/layer_settings.h"
#include "framework/utils/platform/posix/native_text.h"

namespace zel::platform {
namespace {

using posix::FromNative;

bool CopyToBuffer(const std::wstring& text, wchar_t* buffer, size_t capacity) {
  if (text.size() >= capacity) return false;
  std::memcpy(buffer, text.c_str(), (text.size() + 1) * sizeof(wchar_t));
  return true;
}

}  // namespace

long GetShellFolderPath(int csidl, wchar_t* buffer) {
  if ((csidl & ~kCsidlFlagMask) != kCsidlCommonAppData) return kEFail;
  // A folder that does not fit the buffer fails as an unknown one does.
  if (!CopyToBuffer(FromNative(posix::CommonAppDataFolder()), buffer, kMaxPath)) return kEFail;
  return 0;
}

uint32_t GetWindowsDirectory(wchar_t* buffer, uint32_t size) {
  const std::wstring folder = FromNative(posix::WindowsFolder());
  if (buffer == nullptr || folder.size() >= size) return static_cast<uint32_t>(folder.size() + 1);
  std::memcpy(buffer, folder.c_str(), (folder.size() + 1) * sizeof(wchar_t));
  return static_cast<uint32_t>(folder.size());
}

}  // namespace zel::platform
