#include "framework/utils/platform/log_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "framework/utils/platform/last_error.h"
#include "framework/utils/platform/posix/errno_map.h"
#include "framework/utils/platform/posix/native_text.h"

namespace zel::platform {
namespace {

using posix::Fail;
using posix::FailFromErrno;
using posix::PathCall;
using posix::ToNative;

constexpr mode_t kLogFileMode = 0600;
// The rotation lock's byte: past any size a log reaches, below off_t's end.
constexpr off_t kLockOffset = INT64_MAX / 2;

bool SetLock(int fd, short type, int command) {
  struct flock lock = {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = kLockOffset;
  lock.l_len = 1;
  while (::fcntl(fd, command, &lock) != 0) {
    if (errno != EINTR) return FailFromErrno();
  }
  return true;
}

}  // namespace

std::unique_ptr<LogFile> LogFile::Open(const std::wstring& path) {
  const std::string native = ToNative(path);
  if (native.empty()) {
    Fail(kErrorPathNotFound);
    return nullptr;
  }
  // O_NONBLOCK only keeps a FIFO under the name from holding the open; it
  // is cleared before any write.
  const int fd = ::open(native.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK,
                        kLogFileMode);
  if (fd < 0) {
    FailFromErrno(native.c_str(), PathCall::kOpen);
    return nullptr;
  }
  struct stat status;
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    const uint32_t code = S_ISREG(status.st_mode) ? posix::WindowsErrorFromErrno(errno) : kErrorAccessDenied;
    ::close(fd);
    Fail(code);
    return nullptr;
  }
  ::fcntl(fd, F_SETFL, O_WRONLY | O_APPEND);
  // A file left by an older version or another tool may be readable by
  // everyone; the lines it will get are no one else's business.
  if ((status.st_mode & 07777) != kLogFileMode) ::fchmod(fd, kLogFileMode);
  return std::unique_ptr<LogFile>(new LogFile(fd));
}

LogFile::~LogFile() { ::close(static_cast<int>(handle_)); }

bool LogFile::Append(const void* data, uint32_t size) {
  // A regular file takes an O_APPEND write whole; a short count means the
  // disk filled, and the rest of the line would only land torn.
  for (;;) {
    const ssize_t count = ::write(static_cast<int>(handle_), data, size);
    if (count == static_cast<ssize_t>(size)) return true;
    if (count >= 0) return Fail(kErrorDiskFull);
    if (errno != EINTR) return FailFromErrno();
  }
}

bool LogFile::Query(int64_t* size, bool* named) {
  struct stat status;
  if (::fstat(static_cast<int>(handle_), &status) != 0) return FailFromErrno();
  *size = static_cast<int64_t>(status.st_size);
  *named = status.st_nlink > 0;
  return true;
}

bool LogFile::IsAt(const std::wstring& path) {
  struct stat own, named;
  if (::fstat(static_cast<int>(handle_), &own) != 0) return FailFromErrno();
  const std::string native = ToNative(path);
  if (::stat(native.c_str(), &named) != 0) return FailFromErrno(native.c_str());
  return own.st_dev == named.st_dev && own.st_ino == named.st_ino;
}

// An open file description lock: it excludes two opens in one process as it
// does two processes, and the kernel drops it with the process.
bool LogFile::Lock() { return SetLock(static_cast<int>(handle_), F_WRLCK, F_OFD_SETLKW); }
bool LogFile::Unlock() { return SetLock(static_cast<int>(handle_), F_UNLCK, F_OFD_SETLK); }

}  // namespace zel::platform
