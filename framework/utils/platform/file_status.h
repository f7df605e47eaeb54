// What a path names, how large it is and when it was last written, as one
// look at it (GetFileAttributesExW; stat). Stateless and thread-safe.
#pragma once

#include <cstdint>
#include <string>

namespace zel::platform {

enum class FileKind {
  kFile,    // a regular file (on Linux a link is followed; on Windows a link is seen itself)
  kFolder,  // a folder
  kOther,   // a FIFO, socket or device: never on Windows, where no such file sits in a folder
};

struct FileStatus {
  FileKind kind = FileKind::kFile;
  uint64_t size = 0;            // bytes; 0 for folders
  int64_t last_write_time = 0;  // the clock's units: 100 ns since 1970 (clock.h)
};

// False, with the last error, when the path cannot be looked at: 2 or 3 when
// it or its folder is missing (3 too when a part of the way is a file), 5
// when the caller may not look. On Linux the write time is the
// modification time (st_mtim), cut to 100 ns.
bool GetFileStatus(const std::wstring& path, FileStatus* status);

}  // namespace zel::platform
