#include "framework/utils/platform/special_file.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include "framework/utils/platform/posix/errno_map.h"
#include "framework/utils/platform/posix/native_text.h"

namespace zel::platform::testing {

bool MakeSpecialFile(const std::wstring& path, SpecialFile kind) {
  const std::string native = posix::ToNative(path);
  constexpr mode_t kOwnerOnly = 0600;
  int result = -1;
  switch (kind) {
    case SpecialFile::kFifo:
      result = ::mkfifo(native.c_str(), kOwnerOnly);
      break;
    case SpecialFile::kSocket:
      // A bound socket's path is limited to about a hundred bytes; mknod
      // makes the same file under any path.
      result = ::mknod(native.c_str(), S_IFSOCK | kOwnerOnly, 0);
      break;
    case SpecialFile::kCharacterDevice:
      result = ::mknod(native.c_str(), S_IFCHR | kOwnerOnly, makedev(1, 3));
      break;
  }
  return result == 0 || posix::FailFromErrno(native.c_str());
}

}  // namespace zel::platform::testing
