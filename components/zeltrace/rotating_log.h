// The log file on disk, kept to a bounded size: when a line would take the
// file past its limit, the file is renamed to "<name>.1" (the older ones
// move up to "<name>.2" and on, the one past the kept count is replaced)
// and a new file takes the name. At most `keep` files exist, the current
// one included, each of at most `max_bytes` unless a single line is longer
// (it goes whole into a file of its own) or another process appended in
// the moment between the size check and the write.
//
// Several processes may log to one file: see rotating_log.cc for how they
// agree on the rotation. Not thread-safe: the logger calls it under its
// mutex.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "framework/utils/platform/log_file.h"

namespace zel::log::detail {

class RotatingLog {
 public:
  // Null when the file cannot be opened (its folder is made if missing).
  static std::unique_ptr<RotatingLog> Open(const std::wstring& path, int64_t max_bytes, int keep);

  // Appends the line whole, rotating first when it would not fit. A line
  // that cannot be written is dropped; the next one tries again, reopening
  // the file if it was removed meanwhile.
  void Append(std::string_view line);

  // Closes the file; the next line opens it again.
  void Close() { file_.reset(); }

 private:
  RotatingLog(const std::wstring& path, int64_t max_bytes, int keep)
      : path_(path), max_bytes_(max_bytes), keep_(keep) {}

  bool Reopen();
  void Rotate(int64_t size);
  std::wstring RotatedName(int number) const;

  const std::wstring path_;
  const int64_t max_bytes_;
  const int keep_;
  std::unique_ptr<platform::LogFile> file_;
  // The size at which a rotation that failed (on Windows, a rotated file
  // another process still holds) is tried again; 0 when none failed.
  int64_t retry_at_ = 0;
};

}  // namespace zel::log::detail
