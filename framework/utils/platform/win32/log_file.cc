#include "framework/utils/platform/log_file.h"

#include "framework/utils/platform/win32/windows_api.h"

#include <cstdint>
#include <string>

namespace zel::platform {
namespace {

HANDLE Native(intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

// The rotation lock's byte: past any size a log reaches. Windows locks are
// mandatory, so the byte must lie where no line is ever written.
constexpr uint64_t kLockOffset = uint64_t{1} << 62;

// The append lock's byte, beside it.
constexpr uint64_t kAppendLockOffset = kLockOffset + 1;

OVERLAPPED ByteAt(uint64_t offset) {
  OVERLAPPED at = {};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return at;
}

OVERLAPPED LockByte() { return ByteAt(kLockOffset); }

bool SameFile(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
  return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
         a.nFileIndexLow == b.nFileIndexLow;
}

}  // namespace

std::unique_ptr<LogFile> LogFile::Open(const std::wstring& path) {
  // Append rights without write rights: every write lands at the end of the
  // file, also between processes. Reading rights only for the lock, which
  // LockFileEx wants.
  const HANDLE file = ::CreateFileW(path.c_str(), FILE_APPEND_DATA | GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return nullptr;
  if (::GetFileType(file) != FILE_TYPE_DISK) {
    ::CloseHandle(file);
    ::SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  return std::unique_ptr<LogFile>(new LogFile(reinterpret_cast<intptr_t>(file)));
}

LogFile::~LogFile() { ::CloseHandle(Native(handle_)); }

bool LogFile::Append(const void* data, uint32_t size) {
  // Writers of all processes one at a time: not every implementation of an
  // append-only handle (Wine's among them) finds the end and writes there in
  // one step, and two writers that interleave tear each other's lines. Two
  // calls a line; a writer that cannot lock still writes.
  OVERLAPPED at = ByteAt(kAppendLockOffset);
  const bool locked = ::LockFileEx(Native(handle_), LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at) != FALSE;
  DWORD written = 0;
  const bool wrote = ::WriteFile(Native(handle_), data, size, &written, nullptr) != FALSE;
  const DWORD error = ::GetLastError();
  if (locked) {
    OVERLAPPED unlock_at = ByteAt(kAppendLockOffset);
    ::UnlockFileEx(Native(handle_), 0, 1, 0, &unlock_at);
  }
  if (!wrote) {
    ::SetLastError(error);
    return false;
  }
  if (written == size) return true;
  ::SetLastError(ERROR_DISK_FULL);
  return false;
}

bool LogFile::Query(int64_t* size, bool* named) {
  FILE_STANDARD_INFO standard;
  if (!::GetFileInformationByHandleEx(Native(handle_), FileStandardInfo, &standard, sizeof standard)) {
    return false;
  }
  *size = standard.EndOfFile.QuadPart;
  *named = standard.DeletePending == FALSE;
  return true;
}

bool LogFile::IsAt(const std::wstring& path) {
  BY_HANDLE_FILE_INFORMATION own, named;
  if (!::GetFileInformationByHandle(Native(handle_), &own)) return false;
  const HANDLE other = ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (other == INVALID_HANDLE_VALUE) return false;
  const bool known = ::GetFileInformationByHandle(other, &named) != FALSE;
  ::CloseHandle(other);
  return known && SameFile(own, named);
}

// A synchronous handle: LockFileEx returns once the byte is granted.
bool LogFile::Lock() {
  OVERLAPPED at = LockByte();
  return ::LockFileEx(Native(handle_), LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at) != FALSE;
}

bool LogFile::Unlock() {
  OVERLAPPED at = LockByte();
  return ::UnlockFileEx(Native(handle_), 0, 1, 0, &at) != FALSE;
}

}  // namespace zel::platform
