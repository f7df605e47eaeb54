#include "framework/utils/platform/error_text.h"

#include <errno.h>
#include <netdb.h>
#include <string.h>

#include "framework/utils/platform/last_error.h"

namespace zel::platform {
namespace {

// The errno that errno_map.cc turns into `code`, or -1 for none.
int ErrnoOf(uint32_t code) {
  // Several errnos can share one code, so one of them speaks for all: a sharing violation reads as
  // EBUSY even if it came from ETXTBSY. File and path not found both read as ENOENT.
  switch (code) {
    case kErrorSuccess: return 0;
    case kErrorFileNotFound:
    case kErrorPathNotFound: return ENOENT;
    case kErrorTooManyOpenFiles: return EMFILE;
    case kErrorAccessDenied: return EACCES;
    case kErrorInvalidHandle: return EBADF;
    case kErrorNotEnoughMemory: return ENOMEM;
    case kErrorNotSameDevice: return EXDEV;
    case kErrorWriteProtect: return EROFS;
    case kErrorSharingViolation: return EBUSY;
    case kErrorFileExists:
    case kErrorAlreadyExists: return EEXIST;
    case kErrorInvalidParameter: return EINVAL;
    case kErrorDiskFull: return ENOSPC;
    case kErrorDirNotEmpty: return ENOTEMPTY;
    case kErrorBadExeFormat: return ENOEXEC;
    case kErrorFilenameExcedRange: return ENAMETOOLONG;
    case kErrorFileTooLarge: return EFBIG;
    case kErrorDirectory: return ENOTDIR;
    case kErrorIoDevice: return EIO;
    case kErrorSocketAccess: return EACCES;
    case kErrorAddressInUse: return EADDRINUSE;
    case kErrorAddressNotAvailable: return EADDRNOTAVAIL;
    default: return -1;
  }
}

// The GNU strerror_r answers the text; the XSI one fills the buffer.
[[maybe_unused]] const char* Text(const char* text, const char*) { return text; }
// The return type of strerror_r picks the overload at compile time, which leaves the other one
// unused.
[[maybe_unused]] const char* Text(int, const char* buffer) { return buffer; }

}  // namespace

std::string ErrorText(uint32_t code) {
  // The resolver's codes have texts of their own.
  if (code == kErrorHostNotFound) return ::gai_strerror(EAI_NONAME);
  if (code == kErrorTryAgain) return ::gai_strerror(EAI_AGAIN);
  // No errno means it: a file without a version resource, in the words
  // Windows gives.
  if (code == kErrorResourceTypeNotFound) return "The specified resource type cannot be found in the image file.";
  const int error = ErrnoOf(code);
  if (error < 0) return "error " + std::to_string(code);
  char buffer[256] = "";
  return Text(::strerror_r(error, buffer, sizeof buffer), buffer);
}

}  // namespace zel::platform
