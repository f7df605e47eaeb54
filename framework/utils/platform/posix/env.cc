#include "framework/utils/platform/env.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "framework/utils/platform/last_error.h"
#include "framework/utils/platform/never_destroyed.h"
#include "framework/utils/platform/posix/errno_map.h"
#include "framework/utils/platform/posix/hidden_process.h"
#include "framework/utils/platform/posix/native_text.h"

namespace zel::platform {
namespace {

using posix::Fail;
using posix::FailFromErrno;
using posix::FromNative;
using posix::PathCall;
using posix::ToNative;
using posix::WindowsErrorFromErrno;

// The module's state names other users' files, so nobody else may read it.
constexpr mode_t kFileMode = 0600;
constexpr mode_t kFolderMode = 0700;
// Files from this size on are opened with the sequential-scan hint, if
// asked for: the kernel's default read-ahead window.
constexpr off_t kSequentialHintSize = 128 * 1024;

// Windows refuses an empty path with "path not found".
bool EmptyPath(const std::string& native) {
  if (!native.empty()) return false;
  SetLastError(kErrorPathNotFound);
  return true;
}

// The read-only attribute stops every writer on Windows, the owner and the
// administrator included; POSIX lets root write anything, so the module's
// checks for it are made here rather than left to the kernel.
bool IsReadOnlyFile(const struct stat& status) {
  return S_ISREG(status.st_mode) && (status.st_mode & S_IWUSR) == 0;
}

// The flock that gives an opener's share mode its Windows meaning towards
// other openers. flock locks belong to the open file description, so two
// opens in one process exclude each other as two processes do. An opener
// that shares both reading and writing takes no lock: flock has no lock that
// excludes only writers, so such an opener is not excluded by anyone.
int ShareLock(uint32_t access, uint32_t share) {
  const bool writes = (access & kGenericWrite) != 0;
  const bool shares_read = (share & kShareRead) != 0;
  const bool shares_write = (share & kShareWrite) != 0;
  if (!shares_read || (writes && !shares_write)) return LOCK_EX;
  if (!shares_write) return LOCK_SH;
  return 0;
}

// The handle of a descriptor that holds a share lock carries this bit, so
// that CloseFile gives the lock up without a call for every other
// descriptor. Descriptors stay far below it (the kernel's limit is 2^20).
constexpr FileHandle kShareLockedBit = FileHandle{1} << 30;

int Descriptor(FileHandle file) { return static_cast<int>(file & ~kShareLockedBit); }

// Reads until `size` bytes are in or the file ends, from the file's position
// when `at` is negative, else from offset `at`: a file read returns less than
// asked only at its end, as ReadFile does.
bool ReadFully(int fd, char* out, uint32_t size, int64_t at, uint32_t* read) {
  uint32_t total = 0;
  bool ok = true;
  while (total < size) {
    const ssize_t count = at < 0 ? ::read(fd, out + total, size - total)
                                 : ::pread(fd, out + total, size - total, static_cast<off_t>(at + total));
    if (count > 0) {
      total += static_cast<uint32_t>(count);
    } else if (count == 0) {
      break;
    } else if (errno != EINTR) {
      ok = FailFromErrno();
      break;
    }
  }
  if (read != nullptr) *read = total;
  return ok;
}

// One byte of a file locked or unlocked with an open file description lock,
// waiting when asked to.
bool SetRangeLock(FileHandle file, uint64_t offset, short type, int command) {
  if (offset >= static_cast<uint64_t>(INT64_MAX)) return Fail(kErrorInvalidParameter);
  struct flock lock = {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = static_cast<off_t>(offset);
  lock.l_len = 1;
  while (::fcntl(Descriptor(file), command, &lock) != 0) {
    if (errno != EINTR) return FailFromErrno();
  }
  return true;
}

class PosixEnv final : public Env {
 public:
  FileHandle OpenFile(const std::wstring& path, uint32_t access, uint32_t share, uint32_t disposition,
                      uint32_t flags) override {
    const std::string native = ToNative(path);
    if (EmptyPath(native)) return kInvalidFile;
    return Open(AT_FDCWD, native, nullptr, access, share, disposition, flags, nullptr);
  }

  FolderHandle OpenFolder(const std::wstring& path) override {
    const std::string native = ToNative(path);
    if (EmptyPath(native)) return kInvalidFolder;
    // O_PATH: the descriptor only names the folder, so even a folder the
    // process may not list can hold it, and nothing is read through it.
    const int fd = ::open(native.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
      FailFromErrno(native.c_str(), PathCall::kList);
      return kInvalidFolder;
    }
    return fd;
  }

  void CloseFolder(FolderHandle folder) override {
    if (folder != kInvalidFolder) ::close(static_cast<int>(folder));
  }

  FileHandle OpenFileIn(FolderHandle folder, const std::wstring& name, const std::wstring& path, uint32_t access,
                        uint32_t share, uint32_t disposition, uint32_t flags, int64_t* size) override {
    // Without a folder held, or without a name (the path then names the
    // folder itself, which OpenFile refuses), the path is opened.
    if (folder == kInvalidFolder || name.empty()) {
      const std::string native = ToNative(path);
      if (EmptyPath(native)) return kInvalidFile;
      return Open(AT_FDCWD, native, nullptr, access, share, disposition, flags, size);
    }
    return Open(static_cast<int>(folder), ToNative(name), &path, access, share, disposition, flags, size);
  }

 private:
  // OpenFile of `native`, relative to the folder descriptor `at`; `path`,
  // when the name is relative to a folder, is the file's full path, which
  // tells a missing file from a missing folder when the open fails.
  static FileHandle Open(int at, const std::string& native, const std::wstring* path, uint32_t access,
                         uint32_t share, uint32_t disposition, uint32_t flags, int64_t* size) {

    const bool writes = (access & kGenericWrite) != 0;
    const bool reads = (access & (kGenericRead | kFileReadData)) != 0;
    bool create = false;
    bool exclusive = false;
    bool truncate = false;
    switch (disposition) {
      case kCreateNew:
        create = exclusive = true;
        break;
      case kCreateAlways:
        create = truncate = true;
        break;
      case kOpenExisting:
        break;
      case kOpenAlways:
        create = true;
        break;
      case kTruncateExisting:
        if (!writes) {
          Fail(kErrorInvalidParameter);
          return kInvalidFile;
        }
        truncate = true;
        break;
      default:
        Fail(kErrorInvalidParameter);
        return kInvalidFile;
    }

    // CREATE_ALWAYS empties the file even for a reader, which ftruncate
    // cannot do through a read-only descriptor. A FIFO or a device put where
    // a file belongs would make a blocking open wait for a peer for ever;
    // without blocking it opens at once (or fails) and is refused below.
    // O_NONBLOCK changes nothing for the reads and writes of the regular
    // files that remain, so it stays set; their open fails with 32 rather
    // than waiting when another process holds a lease of the file.
    int open_flags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    if (writes || truncate) {
      open_flags |= reads || !writes ? O_RDWR : O_WRONLY;
    } else {
      open_flags |= O_RDONLY;
    }

    // O_TRUNC is never used: the file may be emptied only once its lock is
    // held, or a refused opener would destroy the holder's content.
    int fd = -1;
    bool existed = false;
    if (exclusive) {
      fd = ::openat(at, native.c_str(), open_flags | O_CREAT | O_EXCL, kFileMode);
    } else if (create) {
      // Windows tells the caller whether the file was there before (183 on
      // success), so creation is tried first, then opening.
      for (;;) {
        fd = ::openat(at, native.c_str(), open_flags | O_CREAT | O_EXCL, kFileMode);
        if (fd >= 0 || errno != EEXIST) break;
        fd = ::openat(at, native.c_str(), open_flags);
        if (fd >= 0) {
          existed = true;
          break;
        }
        if (errno != ENOENT) break;  // deleted in between: create it after all
      }
    } else {
      fd = ::openat(at, native.c_str(), open_flags);
      existed = true;
    }
    if (fd < 0) {
      if (path == nullptr) {
        FailFromErrno(native.c_str(), PathCall::kOpen);
      } else {
        const int error = errno;
        const std::string full = ToNative(*path);
        errno = error;
        FailFromErrno(full.c_str(), PathCall::kOpen);
      }
      return kInvalidFile;
    }

    struct stat status;
    if (::fstat(fd, &status) != 0) return CloseAndFail(fd, WindowsErrorFromErrno(errno));
    // Windows opens a folder only with backup semantics, which the module
    // never asks for; every other kind of file (a FIFO, a socket, a device)
    // is refused the same way, as nothing the module reads or writes is one.
    if (!S_ISREG(status.st_mode)) return CloseAndFail(fd, kErrorAccessDenied);
    if (existed && (writes || truncate) && IsReadOnlyFile(status)) {
      return CloseAndFail(fd, kErrorAccessDenied);
    }

    // A reader of a file replaced whole needs no lock: see kFlagReplacedWhole.
    const bool replaced_whole = (flags & kFlagReplacedWhole) != 0 && !writes && !truncate;
    const int lock = replaced_whole ? 0 : ShareLock(access, share);
    if (lock != 0) {
      int result;
      do {
        result = ::flock(fd, lock | LOCK_NB);
      } while (result != 0 && errno == EINTR);
      if (result != 0) return CloseAndFail(fd, WindowsErrorFromErrno(errno, PathCall::kLock));
    }
    if (truncate && status.st_size != 0 && ::ftruncate(fd, 0) != 0) {
      return CloseAndFail(fd, WindowsErrorFromErrno(errno));
    }
    // Read-ahead covers a small file whole anyway; the hint would only cost
    // a call on every read of an entry file.
    if ((flags & kFlagSequentialScan) != 0 && status.st_size >= kSequentialHintSize) {
      ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    }

    if (size != nullptr) *size = truncate ? 0 : static_cast<int64_t>(status.st_size);
    SetLastError(existed && create ? kErrorAlreadyExists : kErrorSuccess);
    return lock != 0 ? (fd | kShareLockedBit) : fd;
  }

 public:

  bool ReadFile(FileHandle file, void* buffer, uint32_t size, uint32_t* read) override {
    return ReadFully(Descriptor(file), static_cast<char*>(buffer), size, -1, read);
  }

  bool ReadFileAt(FileHandle file, uint64_t offset, void* buffer, uint32_t size, uint32_t* read) override {
    if (offset > static_cast<uint64_t>(std::numeric_limits<off_t>::max()) - size) {
      if (read != nullptr) *read = 0;
      return Fail(kErrorInvalidParameter);
    }
    return ReadFully(Descriptor(file), static_cast<char*>(buffer), size, static_cast<int64_t>(offset), read);
  }

  bool WriteFile(FileHandle file, const void* data, uint32_t size, uint32_t* written) override {
    const char* const in = static_cast<const char*>(data);
    uint32_t total = 0;
    bool ok = true;
    while (total < size) {
      const ssize_t count = ::write(Descriptor(file), in + total, size - total);
      if (count > 0) {
        total += static_cast<uint32_t>(count);
      } else if (count == 0) {
        ok = Fail(kErrorWriteFault);
        break;
      } else if (errno != EINTR) {
        ok = FailFromErrno();
        break;
      }
    }
    if (written != nullptr) *written = total;
    return ok;
  }

  bool GetFileSize(FileHandle file, int64_t* size) override {
    struct stat status;
    if (::fstat(Descriptor(file), &status) != 0) return FailFromErrno();
    *size = static_cast<int64_t>(status.st_size);
    return true;
  }

  bool FlushFile(FileHandle file) override {
    if (::fsync(Descriptor(file)) != 0) return FailFromErrno();
    return true;
  }

  // A rename is made durable by the fsync of the folder that holds the new
  // name, not by that of the file.
  bool FlushFolder(const std::wstring& folder) override {
    const std::string native = ToNative(folder);
    if (EmptyPath(native)) return false;
    const int fd = ::open(native.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return FailFromErrno(native.c_str(), PathCall::kList);
    const bool flushed = ::fsync(fd) == 0;
    const int error = errno;
    ::close(fd);
    if (!flushed) return Fail(WindowsErrorFromErrno(error));
    return true;
  }

  void CloseFile(FileHandle file) override {
    if (file == kInvalidFile) return;
    // A flock lock belongs to the open file description, which a fork
    // shares with the child until it execs or exits (close-on-exec or not):
    // only an explicit unlock ends it for both.
    if ((file & kShareLockedBit) != 0) ::flock(Descriptor(file), LOCK_UN);
    // The descriptor is gone after close even when it reports EINTR, so it
    // is never retried.
    ::close(Descriptor(file));
  }

  bool LockRange(FileHandle file, uint64_t offset) override {
    return SetRangeLock(file, offset, F_WRLCK, F_OFD_SETLKW);
  }
  bool UnlockRange(FileHandle file, uint64_t offset) override {
    return SetRangeLock(file, offset, F_UNLCK, F_OFD_SETLK);
  }

  uint32_t GetAttributes(const std::wstring& path) override {
    const std::string native = ToNative(path);
    if (EmptyPath(native)) return kInvalidAttributes;
    struct stat status;
    if (::stat(native.c_str(), &status) != 0) {
      FailFromErrno(native.c_str());
      return kInvalidAttributes;
    }
    if (S_ISDIR(status.st_mode)) return kAttributeDirectory;
    return IsReadOnlyFile(status) ? kAttributeReadOnly : kAttributeNormal;
  }

  bool SetAttributes(const std::wstring& path, uint32_t attributes) override {
    const std::string native = ToNative(path);
    if (EmptyPath(native)) return false;
    struct stat status;
    if (::stat(native.c_str(), &status) != 0) return FailFromErrno(native.c_str());
    // A folder's read-only attribute does not stop writing into it on
    // Windows, so folders keep their mode.
    if (S_ISDIR(status.st_mode)) return true;
    const mode_t mode = status.st_mode & 07777;
    const mode_t wanted = (attributes & kAttributeReadOnly) != 0 ? (mode & ~S_IWUSR) : (mode | S_IWUSR);
    if (wanted != mode && ::chmod(native.c_str(), wanted) != 0) return FailFromErrno(native.c_str());
    return true;
  }

  bool DeleteFile(const std::wstring& path) override {
    const std::string native = ToNative(path);
    if (EmptyPath(native)) return false;
    struct stat status;
    if (::lstat(native.c_str(), &status) != 0) return FailFromErrno(native.c_str());
    if (S_ISDIR(status.st_mode) || IsReadOnlyFile(status)) return Fail(kErrorAccessDenied);
    if (::unlink(native.c_str()) != 0) return FailFromErrno(native.c_str());
    return true;
  }

  bool CreateDirectory(const std::wstring& path) override {
    const std::string native = ToNative(path);
    if (EmptyPath(native)) return false;
    if (::mkdir(native.c_str(), kFolderMode) != 0) {
      return FailFromErrno(native.c_str(), PathCall::kCreateDirectory);
    }
    return true;
  }

  bool ReplaceFile(const std::wstring& from, const std::wstring& to) override {
    const std::string source = ToNative(from);
    const std::string target = ToNative(to);
    if (EmptyPath(source) || EmptyPath(target)) return false;
    struct stat status;
    if (::lstat(target.c_str(), &status) == 0 && IsReadOnlyFile(status)) return Fail(kErrorAccessDenied);
    if (::rename(source.c_str(), target.c_str()) == 0) return true;
    const int error = errno;
    // ENOENT names no side: a missing source is "file not found", a missing
    // target folder "path not found".
    if (error == ENOENT && ::lstat(source.c_str(), &status) != 0) {
      return Fail(WindowsErrorFromErrno(ENOENT, source.c_str()));
    }
    return Fail(WindowsErrorFromErrno(error, target.c_str()));
  }

  bool ListFolder(const std::wstring& folder, std::vector<DirectoryEntry>* entries) override {
    entries->clear();
    const bool ok = Walk(folder, [entries](const char* name, size_t length, DirectoryEntry&& kind) {
      kind.name = FromNative(name, length);
      entries->push_back(std::move(kind));
    });
    if (!ok) entries->clear();
    return ok;
  }

  bool ListFileNames(const std::wstring& folder, std::vector<std::string>* names) override {
    names->clear();
    const bool ok = Walk(folder, [names](const char* name, size_t length, DirectoryEntry&& kind) {
      if (!kind.is_directory) names->emplace_back(name, length);
    });
    if (!ok) names->clear();
    return ok;
  }

  uint32_t StartHiddenProcess(const std::wstring& command_line) override {
    return posix::StartHiddenProcess(command_line);
  }

 private:
  // Calls `take`(name, length, kind) for each entry of `folder` but "." and
  // "..", `kind` telling what it is (its name left empty).
  template <class Take>
  static bool Walk(const std::wstring& folder, Take&& take) {
    const std::string native = ToNative(folder);
    if (EmptyPath(native)) return false;
    DIR* const directory = ::opendir(native.c_str());
    if (directory == nullptr) return FailFromErrno(native.c_str(), PathCall::kList);
    const int directory_fd = ::dirfd(directory);
    bool ok = true;
    for (;;) {
      errno = 0;
      const struct dirent* entry = ::readdir(directory);
      if (entry == nullptr) {
        if (errno != 0) ok = FailFromErrno(PathCall::kList);
        break;
      }
      const char* name = entry->d_name;
      if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
      unsigned char type = entry->d_type;
      struct stat status;
      // Some file systems leave the type unknown.
      if (type == DT_UNKNOWN && ::fstatat(directory_fd, name, &status, AT_SYMLINK_NOFOLLOW) == 0) {
        type = static_cast<unsigned char>(IFTODT(status.st_mode));
      }
      DirectoryEntry kind;
      // A link to a folder lists as a folder, as a directory junction does
      // on Windows.
      if (type == DT_LNK) {
        kind.is_link = true;
        // One that names nothing lists as a file, which then cannot be opened.
        type = DT_UNKNOWN;
        if (::fstatat(directory_fd, name, &status, 0) == 0) type = static_cast<unsigned char>(IFTODT(status.st_mode));
      }
      kind.is_directory = type == DT_DIR;
      kind.is_other = type == DT_FIFO || type == DT_SOCK || type == DT_CHR || type == DT_BLK;
      take(name, std::strlen(name), std::move(kind));
    }
    ::closedir(directory);
    return ok;
  }

  static FileHandle CloseAndFail(int fd, uint32_t code) {
    ::close(fd);
    Fail(code);
    return kInvalidFile;
  }
};

}  // namespace

Env* Env::Default() {
  // Never destroyed: the host may use the module from its own exit handlers.
  static NeverDestroyed<PosixEnv> env;
  return env.get();
}

wchar_t PathSeparator() { return L'/'; }

bool FileNamesIgnoreCase() { return false; }

}  // namespace zel::platform
