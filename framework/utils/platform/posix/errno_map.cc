#include "framework/utils/platform/posix/errno_map.h"

#include <errno.h>
#include <netdb.h>
#include <sys/stat.h>

#include <string>

#include "framework/utils/platform/last_error.h"

namespace zel::platform::posix {
namespace {

// Windows tells a missing file (2) from a missing folder on the way to it
// (3); POSIX says ENOENT for both, so look at the parent.
bool ParentFolderExists(const char* path) {
  std::string parent(path);
  while (parent.size() > 1 && parent.back() == '/') parent.pop_back();
  const size_t slash = parent.rfind('/');
  if (slash == std::string::npos) return true;  // relative to the current folder, which exists
  if (slash == 0) return true;                  // the root
  parent.resize(slash);
  struct stat status;
  return ::stat(parent.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

}  // namespace

uint32_t WindowsErrorFromErrno(int error, PathCall call) {
  switch (error) {
    case 0:
      return kErrorSuccess;
    case ENOENT:
      return call == PathCall::kCreateDirectory || call == PathCall::kList ? kErrorPathNotFound
                                                                            : kErrorFileNotFound;
    case ENOTDIR:
      return call == PathCall::kList ? kErrorDirectory : kErrorPathNotFound;
    case EISDIR:
      return kErrorAccessDenied;  // opening or deleting a folder as a file
    case EACCES:
    case EPERM:
      return call == PathCall::kSocket ? kErrorSocketAccess : kErrorAccessDenied;
    case EADDRINUSE:
      return kErrorAddressInUse;
    case EADDRNOTAVAIL:
      return kErrorAddressNotAvailable;
    case EEXIST:
      return call == PathCall::kOpen ? kErrorFileExists : kErrorAlreadyExists;
    case ENOTEMPTY:
      return kErrorDirNotEmpty;
    case EINVAL:
      return kErrorInvalidParameter;
    case EBADF:
      return kErrorInvalidHandle;
    case ENOSPC:
    case EDQUOT:
      return kErrorDiskFull;
    case EMFILE:
    case ENFILE:
      return kErrorTooManyOpenFiles;
    case ENAMETOOLONG:
      return kErrorFilenameExcedRange;
    case ENOMEM:
      return kErrorNotEnoughMemory;
    case EFBIG:
      return kErrorFileTooLarge;
    case EIO:
      return kErrorIoDevice;
    case EROFS:
      return kErrorWriteProtect;
    case EXDEV:
      return kErrorNotSameDevice;
    case ETXTBSY:
    case EBUSY:
      return kErrorSharingViolation;
    case ENOEXEC:
      return kErrorBadExeFormat;
    case ENXIO:  // a FIFO opened for writing without a reader, or a socket
    case ENODEV:  // a device without its driver
      return call == PathCall::kOpen ? kErrorAccessDenied : kErrorGenFailure;
    case EWOULDBLOCK:  // == EAGAIN on Linux; at an open, another holder's lease
      return call == PathCall::kLock || call == PathCall::kOpen ? kErrorSharingViolation : kErrorNotEnoughMemory;
    default:
      return kErrorGenFailure;
  }
}

uint32_t WindowsErrorFromErrno(int error, const char* path, PathCall call) {
  if (error == ENOENT && path != nullptr && call != PathCall::kCreateDirectory &&
      call != PathCall::kList && !ParentFolderExists(path)) {
    return kErrorPathNotFound;
  }
  return WindowsErrorFromErrno(error, call);
}

uint32_t WindowsErrorFromResolver(int resolver_error) {
  switch (resolver_error) {
    case 0:
      return kErrorSuccess;
    case EAI_AGAIN:
      return kErrorTryAgain;
    case EAI_MEMORY:
      return kErrorNotEnoughMemory;
    case EAI_SYSTEM:
      return WindowsErrorFromErrno(errno, PathCall::kSocket);
    case EAI_BADFLAGS:
    case EAI_FAMILY:
    case EAI_SOCKTYPE:
    case EAI_SERVICE:
      return kErrorInvalidParameter;
    default:  // EAI_NONAME, EAI_FAIL, EAI_NODATA, EAI_ADDRFAMILY
      return kErrorHostNotFound;
  }
}

bool FailFromErrno(PathCall call) { return Fail(WindowsErrorFromErrno(errno, call)); }

bool FailFromErrno(const char* path, PathCall call) {
  return Fail(WindowsErrorFromErrno(errno, path, call));
}

bool Fail(uint32_t code) {
  SetLastError(code);
  return false;
}

}  // namespace zel::platform::posix
