/*
 * Turns each logging call into one narrow line and sends it to the log file, standard error or
 * both. The public write methods drop lines below the minimum level before formatting anything,
 * build their text inside Guarded, which swallows what is thrown, and pass it to Write. Write
 * holds the mutex while it stamps, formats and sends the line, since line_ and the file are shared
 * by all threads.
 */
#include "components/zeltrace/logger.h"

#include "components/zeltrace/line_format.h"
#include "framework/utils/platform/clock.h"
#include "framework/utils/platform/format.h"
#include "framework/utils/platform/standard_error.h"
#include "framework/utils/platform/thread.h"
#include "framework/utils/text.h"

namespace zel::log::detail {
namespace {

// A line that cannot be made (no memory for it, a format the platform
// refuses) is dropped: logging never fails the operation that logs.
template <class Body>
void Guarded(Body body) noexcept {
  try {
    body();
  } catch (...) {
  }
}

}  // namespace

std::shared_ptr<Logger> Logger::Create(const LogConfig& config) {
  if (config.off()) return nullptr;
  // The constructor is private, so std::make_shared cannot reach it.
  std::shared_ptr<Logger> logger(new Logger(config.min_level, config.to_stderr));
  if (!config.file_path.empty()) {
    logger->file_ = RotatingLog::Open(config.file_path, config.max_bytes, config.keep);
    // With standard error also configured, a file that cannot be opened leaves file_ null and the
    // logger still works.
    if (!logger->file_ && !config.to_stderr) return nullptr;
  }
  return logger;
}

void Logger::WriteFormattedV(int level, const char* channel, const wchar_t* format, va_list args) noexcept {
  if (!Enabled(level) || format == nullptr) return;
  Guarded([&] { Write(level, channel, to_narrow(platform::FormatWideV(format, args))); });
}

void Logger::WriteText(int level, const char* channel, const std::wstring& text) noexcept {
  if (!Enabled(level)) return;
  Guarded([&] { Write(level, channel, to_narrow(text)); });
}

void Logger::WriteException(int level, const char* channel, const std::exception& error,
                            const char* context) noexcept {
  if (!Enabled(level)) return;
  Guarded([&] {
    std::string text;
    // A null or empty context adds no separator: "context" and "level 4" give "context: level 4",
    // no context gives "level 4".
    if (context != nullptr && *context != '\0') {
      text = context;
      text += ": ";
    }
    text += error.what();
    Write(level, channel, text);
  });
}

void Logger::CloseFile() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (file_) file_->Close();
}

void Logger::Write(int level, const char* channel, const std::string& utf8_text) {
  const uint32_t thread_id = platform::CurrentThreadId();
  std::lock_guard<std::mutex> lock(mutex_);
  // The time is taken under the lock so that the file is in time order.
  FormatLine(platform::RealSystemTime(), thread_id, level, channel, utf8_text, &line_);
  if (file_) file_->Append(line_);
  if (to_stderr_) {
    platform::WriteStandardError(line_.data(), line_.size());
  }
}

}  // namespace zel::log::detail
