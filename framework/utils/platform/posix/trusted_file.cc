// The checks ssh and sudo make of their configuration: owner and write
// permissions of the file and of every folder above it.
#include "framework/utils/platform/trusted_file.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "framework/utils/platform/last_error.h"
#include "framework/utils/platform/posix/native_text.h"

namespace zel::platform {
namespace {

// The folder that holds `path` (absolute); empty above the root.
std::string Parent(const std::string& path) {
  size_t end = path.find_last_not_of('/');
  if (end == std::string::npos) return {};
  const size_t slash = path.rfind('/', end);
  if (slash == std::string::npos) return {};
  end = path.find_last_not_of('/', slash);
  return end == std::string::npos ? std::string("/") : path.substr(0, end + 1);
}

// True when a user other than root and `self` may change what `path`
// names, or a name in it when it is a folder without the sticky bit.
bool OthersMayChange(const std::string& path, uid_t self) {
  struct stat status;
  if (::stat(path.c_str(), &status) != 0) return false;  // the caller's own use fails instead
  if (status.st_uid != 0 && status.st_uid != self) return true;
  if ((status.st_mode & (S_IWGRP | S_IWOTH)) == 0) return false;
  return !S_ISDIR(status.st_mode) || (status.st_mode & S_ISVTX) == 0;
}

// The first of `path` and the folders above it that others may change.
bool FindChangeable(std::string path, uid_t self, std::string* culprit) {
  for (; !path.empty(); path = Parent(path)) {
    if (OthersMayChange(path, self)) {
      *culprit = path;
      return true;
    }
  }
  return false;
}

}  // namespace

bool IsTrustedForConfiguration(const std::wstring& path, std::wstring* culprit) {
  std::string named = posix::ToNative(path);
  if (named.empty()) return true;
  if (named[0] != '/') {
    char folder[PATH_MAX];
    if (::getcwd(folder, sizeof folder) == nullptr) return true;
    named = std::string(folder) + "/" + named;
  }
  char real[PATH_MAX];
  if (::realpath(named.c_str(), real) == nullptr) return true;

  const uid_t self = ::geteuid();
  std::string found;
  // The real file and its folders; where links were followed, also the
  // folders as named, since whoever may write them may change the links.
  const bool refused =
      FindChangeable(real, self, &found) || (named != real && FindChangeable(Parent(named), self, &found));
  if (!refused) return true;
  if (culprit != nullptr) *culprit = posix::FromNative(found);
  SetLastError(kErrorAccessDenied);
  return false;
}

}  // namespace zel::platform
