// A log file that any number of threads and processes append lines to at
// once, and that one of them may rename away (rotate) while the others
// still hold it open.
//
// Not thread-safe by itself: the logger keeps one per destination under its
// own mutex. Failing calls return false and leave a Windows error code in
// the thread's last error.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace zel::platform {

class LogFile {
 public:
  // Opens `path` for appending, creating the file (not its folder) when it
  // is missing; null when it cannot be opened: 2 or 3 for a missing folder,
  // 5 for a folder or anything else that is no regular file. The log names
  // other users' files, so on Linux a new file is 0600 and an existing one
  // is made 0600 (a file another user owns keeps its mode unless the
  // process runs as root); the open never blocks on a FIFO and is
  // close-on-exec. On
  // Windows the file is shared for reading, writing and deletion (so that
  // it can be renamed while others hold it) and keeps its folder's ACL.
  static std::unique_ptr<LogFile> Open(const std::wstring& path);
  ~LogFile();
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  // Appends all `size` bytes at the end of the file as it is when they
  // land, whatever other openers appended meanwhile: one write on Linux
  // (O_APPEND), FILE_APPEND_DATA on Windows.
  bool Append(const void* data, uint32_t size);

  // The file's current size, and whether it still has a name: false once
  // it was deleted while open (Linux), or is waiting for its deletion
  // (Windows).
  bool Query(int64_t* size, bool* named);

  // True when `path` names this very file (the same file, not a copy):
  // false when it is missing or another file took the name.
  bool IsAt(const std::wstring& path);

  // An exclusive lock between all openers of this file, in this process
  // and others, held until Unlock or the close; waits for it. The lock is
  // on a byte far past any content, so it never stops a write.
  bool Lock();
  bool Unlock();

 private:
  explicit LogFile(intptr_t handle) : handle_(handle) {}

  intptr_t handle_;
};

}  // namespace zel::platform
