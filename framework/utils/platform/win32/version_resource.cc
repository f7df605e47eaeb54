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

namespace {

// VerQueryValueW leaves no error of its own for a missing value.
bool NotFound() {
  ::SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
  return false;
}

void AppendHex4(uint16_t value, std::wstring* out) {
  static const wchar_t kDigits[] = L"0123456789abcdef";
  for (int shift = 12; shift >= 0; shift -= 4) out->push_back(kDigits[(value >> shift) & 0xF]);
}

}  // namespace

bool QueryVersionString(const void* data, uint32_t size, const std::wstring& name, std::wstring* value) {
  // The queries read the block only, whatever the parameter's type says.
  void* block = const_cast<void*>(data);
  void* found = nullptr;
  UINT length = 0;
  if (!::VerQueryValueW(block, L"\\VarFileInfo\\Translation", &found, &length) || found == nullptr ||
      length < 2 * sizeof(WORD)) {
    return NotFound();
  }
  const WORD* translation = static_cast<const WORD*>(found);
  std::wstring query = L"\\StringFileInfo\\";
  AppendHex4(translation[0], &query);
  AppendHex4(translation[1], &query);
  query += L"\\" + name;
  if (!::VerQueryValueW(block, query.c_str(), &found, &length) || found == nullptr) return NotFound();
  // The length of a string counts its terminator.
  const wchar_t* text = static_cast<const wchar_t*>(found);
  while (length > 0 && text[length - 1] == L'\0') --length;
  value->assign(text, length);
  return true;
}

}  // namespace zel::platform
