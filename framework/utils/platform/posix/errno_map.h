// The one place where the POSIX side turns errno into a Windows error code.
//
// Most errno values have one Windows meaning; a few depend on what the
// failing call was doing (EEXIST is "file exists" for a file created anew
// but "already exists" for a folder; ENOENT is "path not found" when the
// parent folder is missing), so callers name the call. Stateless and
// thread-safe. Private to the POSIX implementation.
#pragma once

#include <cstdint>

namespace zel::platform::posix {

// What the failing call was doing, where errno alone does not decide.
enum class PathCall {
  kOther,            // no path-specific meaning
  kOpen,             // CreateFileW (EEXIST: 80, EISDIR, ENXIO, ENODEV: 5, EWOULDBLOCK: 32)
  kCreateDirectory,  // CreateDirectoryW (EEXIST: 183, ENOENT: 3)
  kList,             // FindFirstFileW (ENOENT: 3, ENOTDIR: 267)
  kLock,             // the share-mode lock (EWOULDBLOCK: 32)
  kSocket,           // socket, bind, listen (EACCES: 10013)
};

// The Windows code for `error` without looking at any path: ENOENT is 2.
uint32_t WindowsErrorFromErrno(int error, PathCall call = PathCall::kOther);

// The Windows code for `error` from a call on `path` (a native path): an
// ENOENT whose parent folder is missing becomes 3, as Windows reports it.
uint32_t WindowsErrorFromErrno(int error, const char* path, PathCall call = PathCall::kOther);

// The Windows code for a getaddrinfo failure (EAI_*): 11001 for a name that
// does not resolve, 11002 for a resolver that could not be asked, the errno's
// code for EAI_SYSTEM (errno read at the call).
uint32_t WindowsErrorFromResolver(int resolver_error);

// Stores the mapped code of the current errno as the last error; returns
// false so that failing calls can end with `return FailFromErrno(...)`.
bool FailFromErrno(PathCall call = PathCall::kOther);
bool FailFromErrno(const char* path, PathCall call = PathCall::kOther);

// Stores `code` as the last error and returns false.
bool Fail(uint32_t code);

}  // namespace zel::platform::posix
