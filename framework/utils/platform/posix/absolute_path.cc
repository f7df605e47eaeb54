/*
 * Makes a path absolute by text alone: the current folder is put in front of a relative one, with
 * no check that the result exists.
 */
#include "framework/utils/platform/absolute_path.h"

#include <errno.h>
#include <unistd.h>

#include "framework/utils/platform/last_error.h"
#include "framework/utils/platform/posix/errno_map.h"
#include "framework/utils/platform/posix/native_text.h"

namespace zel::platform {

bool AbsolutePath(const std::wstring& path, std::wstring* absolute) {
  if (path.empty()) return posix::Fail(kErrorInvalidParameter);
  if (path[0] == L'/') {
    *absolute = path;
    return true;
  }
  std::string folder(256, '\0');
  // ERANGE means the buffer is too small, so it doubles: 256, 512, 1024.
  while (::getcwd(folder.data(), folder.size()) == nullptr) {
    if (errno != ERANGE) return posix::FailFromErrno();
    folder.resize(folder.size() * 2);
  }
  folder.resize(folder.find('\0'));
  // The root already ends in a slash.
  if (folder.back() != '/') folder += '/';
  *absolute = posix::FromNative(folder) + path;
  return true;
}

}  // namespace zel::platform
