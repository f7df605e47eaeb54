#include "framework/utils/platform/env.h"

#include "framework/utils/platform/win32/windows_api.h"

#include <atomic>
#include <string>
#include <utility>
#include <vector>

#include "framework/utils/platform/last_error.h"
#include "framework/utils/platform/never_destroyed.h"
#include "framework/utils/platform/win32/hidden_process.h"

namespace zel::platform {
namespace {

static_assert(sizeof(HANDLE) <= sizeof(FileHandle), "a handle must fit a FileHandle");

HANDLE Native(FileHandle file) { return reinterpret_cast<HANDLE>(file); }

OVERLAPPED ByteAt(uint64_t offset) {
  OVERLAPPED at = {};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return at;
}

bool Fail(uint32_t code) {
  ::SetLastError(code);
  return false;
}

// How often a replacement that open readers refuse is tried again, 2 ms
// apart.
constexpr int kReplaceAttempts = 50;
// How many of those tries in a row may find a holder that shares no
// deletion before the replacement gives up. Another replacement of the same
// file holds it so for a moment too (Wine's move opens its target without
// sharing deletion): only a holder that stays is a blocked save.
constexpr int kHeldAttempts = 5;

// ERROR_SHARING_VIOLATION when a handle that does not share deletion holds
// `path`, so that nothing can take its place until it is closed; otherwise
// ERROR_SUCCESS. The look asks for deletion only and shares everything, so
// it stands in the way of no other opener.
DWORD HolderOf(const std::wstring& path) {
  const HANDLE probe = ::CreateFileW(path.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (probe != INVALID_HANDLE_VALUE) {
    ::CloseHandle(probe);
    return ERROR_SUCCESS;
  }
  return ::GetLastError() == ERROR_SHARING_VIOLATION ? ERROR_SHARING_VIOLATION : ERROR_SUCCESS;
}

class Win32Env final : public Env {
 public:
  FileHandle OpenFile(const std::wstring& path, uint32_t access, uint32_t share, uint32_t disposition,
                      uint32_t flags) override {
    // kFlagReplacedWhole means nothing to Windows: the share mode keeps
    // its meaning there.
    const HANDLE file = ::CreateFileW(path.c_str(), access, share, nullptr, disposition,
                                      flags & ~static_cast<uint32_t>(kFlagReplacedWhole), nullptr);
    if (file == INVALID_HANDLE_VALUE) return kInvalidFile;
    // A pipe or a character device reached through the path would block a
    // read until its peer writes: only files on a disk are the module's.
    // The open's own code (183 for an existing file) stays for the caller.
    const DWORD opened = ::GetLastError();
    if (::GetFileType(file) != FILE_TYPE_DISK) {
      ::CloseHandle(file);
      Fail(ERROR_ACCESS_DENIED);
      return kInvalidFile;
    }
    ::SetLastError(opened);
    return reinterpret_cast<FileHandle>(file);
  }

  // Nothing to hold: Windows opens by path. The folder is looked at, so
  // that a missing one fails here as it does on Linux.
  FolderHandle OpenFolder(const std::wstring& path) override {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return kInvalidFolder;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      Fail(ERROR_DIRECTORY);
      return kInvalidFolder;
    }
    return 0;
  }

  void CloseFolder(FolderHandle) override {}

  FileHandle OpenFileIn(FolderHandle, const std::wstring&, const std::wstring& path, uint32_t access,
                        uint32_t share, uint32_t disposition, uint32_t flags, int64_t* size) override {
    const FileHandle file = OpenFile(path, access, share, disposition, flags);
    if (file == kInvalidFile || size == nullptr) return file;
    const DWORD opened = ::GetLastError();
    if (!GetFileSize(file, size)) {
      const DWORD code = ::GetLastError();
      CloseFile(file);
      Fail(code);
      return kInvalidFile;
    }
    ::SetLastError(opened);
    return file;
  }

  bool ReadFile(FileHandle file, void* buffer, uint32_t size, uint32_t* read) override {
    DWORD count = 0;
    const BOOL ok = ::ReadFile(Native(file), buffer, size, &count, nullptr);
    if (read != nullptr) *read = count;
    return ok != FALSE;
  }

  // A synchronous handle reads at the OVERLAPPED offset; past the end the
  // call fails with "reached the end of the file", where ReadFile at the end
  // reads nothing.
  bool ReadFileAt(FileHandle file, uint64_t offset, void* buffer, uint32_t size, uint32_t* read) override {
    OVERLAPPED at = {};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD count = 0;
    BOOL ok = ::ReadFile(Native(file), buffer, size, &count, &at);
    if (!ok && ::GetLastError() == ERROR_HANDLE_EOF) {
      count = 0;
      ok = TRUE;
    }
    if (read != nullptr) *read = count;
    return ok != FALSE;
  }

  // WriteFile on a disk file writes everything or fails; a short count
  // without an error is still retried, as the contract promises.
  bool WriteFile(FileHandle file, const void* data, uint32_t size, uint32_t* written) override {
    const char* const in = static_cast<const char*>(data);
    uint32_t total = 0;
    bool ok = true;
    while (total < size) {
      DWORD count = 0;
      if (!::WriteFile(Native(file), in + total, size - total, &count, nullptr)) {
        ok = false;
        break;
      }
      if (count == 0) {
        ok = Fail(kErrorWriteFault);
        break;
      }
      total += count;
    }
    if (written != nullptr) *written = total;
    return ok;
  }

  bool GetFileSize(FileHandle file, int64_t* size) override {
    LARGE_INTEGER value;
    if (!::GetFileSizeEx(Native(file), &value)) return false;
    *size = value.QuadPart;
    return true;
  }

  bool FlushFile(FileHandle file) override { return ::FlushFileBuffers(Native(file)) != FALSE; }

  // A folder's names are metadata that NTFS keeps through its log.
  bool FlushFolder(const std::wstring&) override { return true; }

  void CloseFile(FileHandle file) override {
    if (file != kInvalidFile) ::CloseHandle(Native(file));
  }

  // A synchronous handle: LockFileEx returns once the byte is granted.
  bool LockRange(FileHandle file, uint64_t offset) override {
    OVERLAPPED at = ByteAt(offset);
    return ::LockFileEx(Native(file), LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at) != FALSE;
  }
  bool UnlockRange(FileHandle file, uint64_t offset) override {
    OVERLAPPED at = ByteAt(offset);
    return ::UnlockFileEx(Native(file), 0, 1, 0, &at) != FALSE;
  }

  uint32_t GetAttributes(const std::wstring& path) override { return ::GetFileAttributesW(path.c_str()); }

  bool SetAttributes(const std::wstring& path, uint32_t attributes) override {
    return ::SetFileAttributesW(path.c_str(), attributes) != FALSE;
  }

  bool DeleteFile(const std::wstring& path) override { return ::DeleteFileW(path.c_str()) != FALSE; }

  bool CreateDirectory(const std::wstring& path) override {
    return ::CreateDirectoryW(path.c_str(), nullptr) != FALSE;
  }

  // Write-through: the replacement is on disk when the call returns, as
  // the entry files' callers assume.
  bool ReplaceFile(const std::wstring& from, const std::wstring& to) override {
    // Windows refuses to replace a file that somebody has open, even a reader
    // that shares deletion (an unlocked export reading the entry). Such
    // readers hold it for moments only: try again for a short while. A
    // handle that does not share deletion keeps the file until its holder
    // closes it, and a read-only file stays so: waiting longer cannot help.
    for (int attempt = 0, held = 0;; ++attempt) {
      if (::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return true;
      const DWORD error = ::GetLastError();
      if (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) return false;
      const DWORD holder = HolderOf(to);
      held = holder == ERROR_SUCCESS ? 0 : held + 1;
      if (held == kHeldAttempts) return Fail(holder);
      if (held > 0) {
        ::Sleep(2);
        continue;
      }
      const DWORD attributes = ::GetFileAttributesW(to.c_str());
      if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY)) {
        return Fail(ERROR_ACCESS_DENIED);
      }
      // Still open, by readers that share deletion: a writer that opened it
      // in place would meet the same sharing violation.
      if (attempt >= kReplaceAttempts) return Fail(ERROR_SHARING_VIOLATION);
      ::Sleep(2);
    }
  }

  // Listed as ListFolder lists, then each file's name converted: a search
  // hands out UTF-16 names only.
  bool ListFileNames(const std::wstring& folder, std::vector<std::string>* names) override {
    names->clear();
    std::vector<DirectoryEntry> entries;
    if (!ListFolder(folder, &entries)) return false;
    for (const DirectoryEntry& entry : entries) {
      if (entry.is_directory) continue;
      const int length = static_cast<int>(entry.name.size());
      const int size = ::WideCharToMultiByte(CP_UTF8, 0, entry.name.data(), length, nullptr, 0, nullptr, nullptr);
      std::string name(static_cast<size_t>(size > 0 ? size : 0), '\0');
      if (size > 0) ::WideCharToMultiByte(CP_UTF8, 0, entry.name.data(), length, name.data(), size, nullptr, nullptr);
      names->push_back(std::move(name));
    }
    return true;
  }

  bool ListFolder(const std::wstring& folder, std::vector<DirectoryEntry>* entries) override {
    entries->clear();
    std::wstring pattern = folder;
    if (!pattern.empty() && pattern.back() != L'\\' && pattern.back() != L'/') pattern += L'\\';
    pattern += L'*';
    WIN32_FIND_DATAW found;
    const HANDLE search = ::FindFirstFileW(pattern.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
      // A search that is valid but matches nothing is an empty folder; a
      // file named as the folder reports "directory name invalid".
      const DWORD error = ::GetLastError();
      if (error == ERROR_FILE_NOT_FOUND) return true;
      if (error == ERROR_PATH_NOT_FOUND || error == ERROR_INVALID_NAME) {
        const DWORD attributes = ::GetFileAttributesW(folder.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
          return Fail(kErrorDirectory);
        }
        return Fail(kErrorPathNotFound);
      }
      return Fail(error);
    }
    bool ok = true;
    do {
      const wchar_t* name = found.cFileName;
      if ((name[0] == L'.' && name[1] == L'\0') || (name[0] == L'.' && name[1] == L'.' && name[2] == L'\0')) {
        continue;
      }
      DirectoryEntry listed;
      listed.name = name;
      listed.is_directory = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
      // Of the reparse points only links and junctions name another place;
      // the others (placeholders of cloud files, deduplicated files) are
      // the files themselves.
      listed.is_link = (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
                       (found.dwReserved0 == IO_REPARSE_TAG_SYMLINK || found.dwReserved0 == IO_REPARSE_TAG_MOUNT_POINT);
      entries->push_back(std::move(listed));
    } while (::FindNextFileW(search, &found));
    const DWORD error = ::GetLastError();
    ::FindClose(search);
    if (error != ERROR_NO_MORE_FILES) {
      entries->clear();
      ok = Fail(error);
    }
    return ok;
  }

  uint32_t StartHiddenProcess(const std::wstring& command_line) override {
    return win32::StartHiddenProcess(command_line);
  }
};

}  // namespace

Env* Env::Default() {
  // Never destroyed: the host may use the module from its own exit handlers.
  static NeverDestroyed<Win32Env> env;
  return env.get();
}

wchar_t PathSeparator() { return L'\\'; }

bool FileNamesIgnoreCase() { return true; }

}  // namespace zel::platform
