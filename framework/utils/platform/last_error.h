// The calling thread's last error, with Windows error codes on every platform.
//
// Each platform implementation maps its native error to one of the codes
// below in one place, so exceptions carry the same codes everywhere.
// Thread-safe: the value is per thread.
#pragma once

#include <cstdint>

namespace zel::platform {

// Windows error codes used across the module.
enum : uint32_t {
  kErrorSuccess = 0,
  kErrorFileNotFound = 2,
  kErrorPathNotFound = 3,
  kErrorTooManyOpenFiles = 4,
  kErrorAccessDenied = 5,
  kErrorInvalidHandle = 6,
  kErrorNotEnoughMemory = 8,
  kErrorInvalidData = 13,
  kErrorNotSameDevice = 17,
  kErrorNoMoreFiles = 18,
  kErrorWriteProtect = 19,
  kErrorWriteFault = 29,
  kErrorReadFault = 30,
  kErrorGenFailure = 31,
  kErrorSharingViolation = 32,
  kErrorHandleDiskFull = 39,
  kErrorFileExists = 80,
  kErrorInvalidParameter = 87,
  kErrorDiskFull = 112,
  kErrorDirNotEmpty = 145,
  kErrorAlreadyExists = 183,
  kErrorBadExeFormat = 193,
  kErrorEnvvarNotFound = 203,
  kErrorFilenameExcedRange = 206,
  kErrorFileTooLarge = 223,
  kErrorMoreData = 234,
  kErrorDirectory = 267,
  kErrorNotFound = 1168,
  kErrorIoDevice = 1117,
  kErrorResourceTypeNotFound = 1813,
  // The socket codes (WSAGetLastError and getaddrinfo on Windows).
  kErrorSocketAccess = 10013,            // WSAEACCES: a privileged port
  kErrorAddressInUse = 10048,            // WSAEADDRINUSE
  kErrorAddressNotAvailable = 10049,     // WSAEADDRNOTAVAIL: not an address of this machine
  kErrorHostNotFound = 11001,            // WSAHOST_NOT_FOUND: the name does not resolve
  kErrorTryAgain = 11002,                // WSATRY_AGAIN: the resolver could not be asked now
};

// GetLastError / SetLastError semantics.
uint32_t LastError();
void SetLastError(uint32_t code);

// The last error as the signed code that zel::exceptions::error carries
// (a code above 0x7FFFFFFF comes out negative, as on Windows).
inline int32_t LastErrorCode() { return static_cast<int32_t>(LastError()); }

}  // namespace zel::platform
