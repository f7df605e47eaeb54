#include "framework/mi/log.h"

#include <atomic>
#include <cstdarg>
#include <utility>

#include "framework/utils/text.h"
#include "framework/utils/threading/lazy_module.h"
#include "zel/log/log_module.h"

namespace zel::mi {
namespace {

// A test's log module, when one is installed.
std::atomic<log::ILogModule*> g_override{nullptr};

std::shared_ptr<log::ILogger> AcquireLogger() {
  std::shared_ptr<log::ILogger> logger;
  if (log::ILogModule* replacement = g_override.load(std::memory_order_acquire)) {
    replacement->GetLogger(logger);
    return logger;
  }
  // Made for this one line: the log module is acquired anew every time.
  threading::lazy_module<log::ILogModule> module(&log::detail::AcquireLogModule);
  if (const std::shared_ptr<log::ILogModule> acquired = module.get()) acquired->GetLogger(logger);
  return logger;
}

}  // namespace

// The logger is asked for first so that a line nobody will see costs no
// text building.
log_line::log_line(int level, const char* channel)
    : logger_(AcquireLogger()), level_(level), channel_(channel) {}

log_line::~log_line() {
  if (!logger_) return;
  try {
    logger_->WriteText(level_, channel_, text_);
  } catch (...) {
    // A destructor must not throw; a line that cannot be written is lost.
  }
}

log_line& log_line::operator<<(const std::string& utf8_text) {
  if (logger_) text_ += to_wide(utf8_text);
  return *this;
}

log_line& log_line::operator<<(const char* utf8_text) {
  if (logger_ && utf8_text != nullptr) text_ += to_wide(utf8_text, npos);
  return *this;
}

void log_formatted(int level, const char* channel, const wchar_t* format, ...) {
  const std::shared_ptr<log::ILogger> logger = AcquireLogger();
  if (!logger) return;
  va_list args;
  va_start(args, format);
  try {
    logger->WriteFormattedV(level, channel, format, args);
  } catch (...) {
    va_end(args);
    throw;
  }
  va_end(args);
}

void log_exception(int level, const char* channel, const std::exception& error, const char* context) noexcept {
  try {
    if (const std::shared_ptr<log::ILogger> logger = AcquireLogger()) {
      logger->WriteException(level, channel, error, context);
    }
  } catch (...) {
    // The line is lost; the failed entry it reports must not end the sweep.
  }
}

namespace testing {

ScopedLogModuleOverride::ScopedLogModuleOverride(std::shared_ptr<log::ILogModule> module)
    : module_(std::move(module)) {
  g_override.store(module_.get(), std::memory_order_release);
}

ScopedLogModuleOverride::~ScopedLogModuleOverride() { g_override.store(nullptr, std::memory_order_release); }

}  // namespace testing

}  // namespace zel::mi
