// A binary's file: the file mapped at the image that holds an address.
#include "framework/utils/platform/module_file.h"

#include "framework/utils/platform/win32/windows_api.h"
#include <psapi.h>

#include <string>
#include <vector>

namespace zel::platform {
namespace {

// 32768 characters: the longest NT path there is.
constexpr DWORD kMappedFileNameSize = 32768;

// Wine answers GetMappedFileNameW in the DOS-device namespace
// (\??\Z:\dir\file) where Windows gives the volume's device path
// (\Device\HarddiskVolume2\dir\file); the drive's device makes it the
// Windows form, so the caller's translation over the volumes runs the same.
void ToDevicePath(std::wstring* name) {
  constexpr wchar_t kDosDevices[] = L"\\??\\";
  if (name->compare(0, 4, kDosDevices) != 0 || name->size() < 7 || (*name)[5] != L':' || (*name)[6] != L'\\') return;
  const std::wstring drive = name->substr(4, 2);
  wchar_t device[MAX_PATH];
  if (::QueryDosDeviceW(drive.c_str(), device, MAX_PATH) == 0) return;
  *name = device + name->substr(6);
}

}  // namespace

bool GetMappedFileNameOf(const void* address, std::wstring* name) {
  HMODULE module = nullptr;
  if (!::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            static_cast<LPCWSTR>(address), &module)) {
    return false;
  }
  std::vector<wchar_t> buffer(kMappedFileNameSize);
  const DWORD length = ::GetMappedFileNameW(::GetCurrentProcess(), module, buffer.data(), kMappedFileNameSize);
  if (length == 0) return false;
  name->assign(buffer.data(), length);
  ToDevicePath(name);
  return true;
}

}  // namespace zel::platform
