/*
 * Describes a path with a single stat call, which follows symbolic links, so a link shows its
 * target's kind, size and time. On failure `status` is left untouched and the last error is set.
 */
#include "framework/utils/platform/file_status.h"

#include <sys/stat.h>

#include "framework/utils/platform/posix/errno_map.h"
#include "framework/utils/platform/posix/native_text.h"

namespace zel::platform {

bool GetFileStatus(const std::wstring& path, FileStatus* status) {
  const std::string native = posix::ToNative(path);
  struct stat found;
  if (::stat(native.c_str(), &found) != 0) return posix::FailFromErrno(native.c_str());
  status->kind = S_ISDIR(found.st_mode)   ? FileKind::kFolder
                 : S_ISREG(found.st_mode) ? FileKind::kFile
                                          : FileKind::kOther;
  status->size = status->kind == FileKind::kFolder ? 0 : static_cast<uint64_t>(found.st_size);
  // In 100 ns units since 1970: 1600000000 s and 654321000 ns give 16000000006543210.
  status->last_write_time = static_cast<int64_t>(found.st_mtim.tv_sec) * 10000000 + found.st_mtim.tv_nsec / 100;
  return true;
}

}  // namespace zel::platform
