// The logging library: lines with a level and a channel, written with their
// time and thread to a log file under the product data folder and, when
// configured, to standard error. $PENDRA_LOG_FILE names the file ("off" for
// none; default "<product data folder>/logs/pendra.log"), $PENDRA_LOG_STDERR=1
// adds standard error, and $PENDRA_LOG_LEVEL is the lowest level written, by
// name or number: debug 0, info 1, notice 2, warning 3, error 4 (default 0;
// a value that is neither is reported on standard error when the log
// starts, and everything is written). The file is rotated by size: $PENDRA_LOG_MAX_BYTES (default
// 10 MiB) and $PENDRA_LOG_KEEP files (default 5), or the settings file's
// "korvodef://config/Zeltrace/MaxBytes" and "korvodef://config/Zeltrace/KeepFiles".
// They are read once, when the log module is first acquired. Each line is
// "<UTC time with milliseconds> <thread id> <level> <channel>: <text>",
// UTF-8, with control characters escaped. No logging call throws.
//
// AcquireLogModule() may be called from any thread at any time; loggers are
// safe to use from any thread and never interleave parts of two lines.
#pragma once

#include <cstdarg>
#include <exception>
#include <memory>
#include <string>

#include "zel/log/export.h"

namespace zel::log {

class ILogger {
 public:
  virtual ~ILogger() = default;
  // A printf-style wide line; %s and %c in the format take wide arguments.
  virtual void WriteFormattedV(int level, const char* channel, const wchar_t* format, va_list args) = 0;
  virtual void WriteText(int level, const char* channel, const std::wstring& text) = 0;
  // The exception's what() and a narrow context text.
  virtual void WriteException(int level, const char* channel, const std::exception& error,
                              const char* context) = 0;

  void WriteFormatted(int level, const char* channel, const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    WriteFormattedV(level, channel, format, args);
    va_end(args);
  }
};

class ILogModule {
 public:
  virtual ~ILogModule() = default;
  // Stores the logger, or an empty reference when logging is off.
  virtual void GetLogger(std::shared_ptr<ILogger>& logger) = 0;
};

namespace detail {
ZELTRACE_API std::shared_ptr<ILogModule> AcquireLogModule();

// For tests that remove the log's folder, which Windows refuses while the
// file in it is open: closes the file of the process's log module, if one
// was made; the next line opens it again. Safe from any thread.
ZELTRACE_API void CloseLogFile();
}  // namespace detail

}  // namespace zel::log
