/*
 * Looks a path up without opening it and reports its kind, size and last write time, the time in
 * 100 ns units since 1970. The status is untouched when the lookup fails.
 */
#include "framework/utils/platform/file_status.h"

#include "framework/utils/platform/win32/windows_api.h"

namespace zel::platform {
namespace {

// 1970-01-01 in file time units (100 ns since 1601-01-01).
constexpr int64_t kUnixEpochInFileTime = 116444736000000000LL;

}  // namespace

bool GetFileStatus(const std::wstring& path, FileStatus* status) {
  WIN32_FILE_ATTRIBUTE_DATA found;
  if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &found)) return false;
  const bool folder = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  status->kind = folder ? FileKind::kFolder : FileKind::kFile;
  // Folders report zero. For a file, a high half of 1 and a low half of 5 give 4294967301 bytes.
  status->size = folder ? 0 : static_cast<uint64_t>(found.nFileSizeHigh) << 32 | found.nFileSizeLow;
  const uint64_t written =
      static_cast<uint64_t>(found.ftLastWriteTime.dwHighDateTime) << 32 | found.ftLastWriteTime.dwLowDateTime;
  status->last_write_time = static_cast<int64_t>(written) - kUnixEpochInFileTime;
  return true;
}

}  // namespace zel::platform
