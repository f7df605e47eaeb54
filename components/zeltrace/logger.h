// The logging library's logger: formats each line once and writes it, whole,
// to the log file (rotated by size, rotating_log.h) and, when configured,
// to standard error.
//
// Safe from any thread: one mutex orders the lines, and each line leaves in
// one write per destination, so lines of two threads never interleave, nor
// lines of other processes appending to the same file. A line that cannot
// be made or written is dropped: no logging call throws.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "components/zeltrace/log_config.h"
#include "components/zeltrace/rotating_log.h"
#include "zel/log/log_module.h"

namespace zel::log::detail {

class Logger : public ILogger {
 public:
  // Null when the configuration writes nowhere, or when its only
  // destination, the log file, cannot be opened.
  static std::shared_ptr<Logger> Create(const LogConfig& config);

  void WriteFormattedV(int level, const char* channel, const wchar_t* format, va_list args) noexcept override;
  void WriteText(int level, const char* channel, const std::wstring& text) noexcept override;
  void WriteException(int level, const char* channel, const std::exception& error,
                      const char* context) noexcept override;

  // Closes the log file between two lines; the next line opens it again.
  void CloseFile();

 private:
  Logger(int min_level, bool to_stderr) : min_level_(min_level), to_stderr_(to_stderr) {}

  bool Enabled(int level) const { return level >= min_level_; }
  void Write(int level, const char* channel, const std::string& utf8_text);

  const int min_level_;
  const bool to_stderr_;
  std::mutex mutex_;
  std::unique_ptr<RotatingLog> file_;  // guarded by mutex_; null: no log file
  std::string line_;     // guarded by mutex_; kept to reuse its capacity
};

}  // namespace zel::log::detail
