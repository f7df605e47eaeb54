// The module's logging interface: lines with a level and a channel, handed
// to the logging library (zeltrace).
//
// Each line acquires the log module anew through a lazily acquired module
// reference made for that line, and asks it for its logger; when the logger
// is empty (logging off) the line is dropped. Every function may be called
// from any thread at any time.
//
//   zel::mi::log_line(1, zel::mi::kPendraChannel)
//       << L"File added to pendra. Hash: " << hash_text << L", Path: " << path;
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <type_traits>

namespace zel::log {
class ILogger;
class ILogModule;
}

namespace zel::mi {

// Channel names, at most 11 characters in a 12-byte buffer.
inline constexpr char kPendraChannel[12] = "pendra";  // the module core
inline constexpr char kVeskChannel[12] = "vesk";      // the back-end client

// The level of lines that report a caught exception.
inline constexpr int kExceptionLevel = 4;

// A text line: pieces streamed into one wide text, handed over as one line
// when the object dies, normally at the end of the statement that made it.
// Wide text and characters go in as they are, integers and enumerations as
// decimal numbers, narrow text as UTF-8. Belongs to one thread.
class log_line {
 public:
  log_line(int level, const char* channel);
  ~log_line();
  log_line(const log_line&) = delete;
  log_line& operator=(const log_line&) = delete;

  log_line& operator<<(const std::wstring& text) {
    if (logger_) text_ += text;
    return *this;
  }
  log_line& operator<<(const wchar_t* text) {
    if (logger_ && text != nullptr) text_ += text;
    return *this;
  }
  log_line& operator<<(wchar_t c) {
    if (logger_) text_ += c;
    return *this;
  }
  log_line& operator<<(const std::string& utf8_text);
  log_line& operator<<(const char* utf8_text);
  template <class T, std::enable_if_t<std::is_integral_v<T> || std::is_enum_v<T>, int> = 0>
  log_line& operator<<(T value) {
    if (!logger_) return *this;
    if constexpr (std::is_enum_v<T>) {
      text_ += std::to_wstring(static_cast<std::underlying_type_t<T>>(value));
    } else if constexpr (std::is_same_v<T, bool>) {
      text_ += value ? L'1' : L'0';
    } else {
      text_ += std::to_wstring(value);
    }
    return *this;
  }

 private:
  std::shared_ptr<log::ILogger> logger_;  // empty: logging is off, pieces are skipped
  int level_;
  const char* channel_;
  std::wstring text_;
};

// A formatted line: the wide printf-style format and its arguments go to the
// logger unchanged (%s takes a wide string, as on Windows).
void log_formatted(int level, const char* channel, const wchar_t* format, ...);

// An exception line (level kExceptionLevel at the module's call sites): the
// exception's message and a narrow context text. Never throws: it is called
// from the handlers that let a sweep go on after a failed entry.
void log_exception(int level, const char* channel, const std::exception& error, const char* context) noexcept;

namespace testing {

// Hands every line of the process to `module` instead of the logging
// library while it lives, for tests of a logger that fails. Install and
// remove it while no other thread logs; overrides do not nest.
class ScopedLogModuleOverride {
 public:
  explicit ScopedLogModuleOverride(std::shared_ptr<log::ILogModule> module);
  ~ScopedLogModuleOverride();
  ScopedLogModuleOverride(const ScopedLogModuleOverride&) = delete;
  ScopedLogModuleOverride& operator=(const ScopedLogModuleOverride&) = delete;

 private:
  const std::shared_ptr<log::ILogModule> module_;
};

}  // namespace testing

}  // namespace zel::mi
