#include "framework/utils/platform/plain_read.h"

#include "framework/utils/platform/win32/native_text.h"
#include "framework/utils/platform/win32/windows_api.h"

namespace zel::platform {

// Windows opens by path only (short of the native API); the folder's wide
// path is joined with each name.
PlainFolderReader::PlainFolderReader(const std::string& folder) : folder_(folder), handle_(0) {}

PlainFolderReader::~PlainFolderReader() = default;

bool PlainFolderReader::valid() const { return true; }

int64_t PlainFolderReader::Read(const std::string& name, void* buffer, size_t capacity) const {
  const std::wstring path = win32::FromUtf8(folder_ + "\\" + name);
  const HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return -1;
  DWORD read = 0;
  const BOOL ok = ::ReadFile(file, buffer, static_cast<DWORD>(capacity), &read, nullptr);
  ::CloseHandle(file);
  return ok ? static_cast<int64_t>(read) : -1;
}

}  // namespace zel::platform
