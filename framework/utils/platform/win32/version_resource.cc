// The version resource of a file, through the version library.
#include "framework/utils/platform/version_resource.h"

#include "framework/utils/platform/win32/windows_api.h"

namespace zel::platform {

uint32_t GetFileVersionInfoSize(const std::wstring& path) {
  DWORD ignored = 0;
  return ::GetFileVersionInfoSizeW(path.c_str(), &ignored);
}

bool GetFileVersionInfo(const std::wstring& path, uint32_t size, void* data) {
  return ::GetFileVersionInfoW(path.c_str(), 0, size, data) != FALSE;
}

bool QueryFixedFileInfo(const void* data, uint32_t size, FixedFileInfo* info) {
  void* value = nullptr;
  UINT length = 0;
  // VerQueryValueW takes a non-constant block but does not change it for
  // the root query.
  if (!::VerQueryValueW(const_cast<void*>(data), L"\\", &value, &length)) return false;
  if (value == nullptr || length < sizeof(VS_FIXEDFILEINFO)) {
    ::SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
    return false;
  }
  const VS_FIXEDFILEINFO* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
  info->signature = fixed->dwSignature;
  info->struct_version = fixed->dwStrucVersion;
  info->file_version_ms = fixed->dwFileVersionMS;
  info->file_version_ls = fixed->dwFileVersionLS;
  info->product_version_ms = fixed->dwProductVersionMS;
  info->product_version_ls = fixed->dwProductVersionLS;
  return true;
}

}  // namespace zel::platform
