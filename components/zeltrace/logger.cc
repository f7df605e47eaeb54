#include "components/zeltrace/logger.h"

#include <cstdio>
#include <filesystem>

#include "components/zeltrace/line_format.h"
#include "framework/utils/files.h"
#include "framework/utils/platform/clock.h"
#include "framework/utils/platform/env.h"
#include "framework/utils/platform/format.h"
#include "framework/utils/platform/thread.h"
#include "framework/utils/text.h"

namespace zel::log::detail {
namespace {

std::wstring ParentFolder(const std::wstring& path) {
  const size_t separator = path.find_last_of(L"\\/");
  return separator == std::wstring::npos || separator == 0 ? std::wstring() : path.substr(0, separator);
}

// The log names other users' files, so a file the library creates is
// private to its owner: the platform layer creates folders 0700 and files
// 0600; the stream then only appends to the file it made.
bool OpenLogFile(const std::wstring& path, std::ofstream* file) {
  platform::Env* env = platform::Env::Default();
  if (env->GetAttributes(path) == platform::kInvalidAttributes) {
    const std::wstring folder = ParentFolder(path);
    if (!folder.empty()) utils::create_folder_chain(folder);
    env->CloseFile(env->OpenFile(path, platform::kGenericWrite,
                                 platform::kShareRead | platform::kShareWrite | platform::kShareDelete,
                                 platform::kOpenAlways, platform::kAttributeNormal));
  }
  file->open(std::filesystem::path(path), std::ios::out | std::ios::app | std::ios::binary);
  return file->is_open();
}

}  // namespace

std::shared_ptr<Logger> Logger::Create(const LogConfig& config) {
  if (config.off()) return nullptr;
  std::shared_ptr<Logger> logger(new Logger(config.min_level, config.to_stderr));
  if (!config.file_path.empty() && !OpenLogFile(config.file_path, &logger->file_) && !config.to_stderr) {
    return nullptr;
  }
  return logger;
}

void Logger::WriteFormattedV(int level, const char* channel, const wchar_t* format, va_list args) {
  if (!Enabled(level) || format == nullptr) return;
  Write(level, channel, to_narrow(platform::FormatWideV(format, args)));
}

void Logger::WriteText(int level, const char* channel, const std::wstring& text) {
  if (!Enabled(level)) return;
  Write(level, channel, to_narrow(text));
}

void Logger::WriteException(int level, const char* channel, const std::exception& error,
                            const char* context) {
  if (!Enabled(level)) return;
  std::string text;
  if (context != nullptr && *context != '\0') {
    text = context;
    text += ": ";
  }
  text += error.what();
  Write(level, channel, text);
}

void Logger::Write(int level, const char* channel, const std::string& utf8_text) {
  const uint32_t thread_id = platform::CurrentThreadId();
  std::lock_guard<std::mutex> lock(mutex_);
  // The time is taken under the lock so that the file is in time order.
  FormatLine(platform::RealSystemTime(), thread_id, level, channel, utf8_text, &line_);
  if (file_.is_open()) {
    file_.clear();  // one failed write (a full disk) must not silence the lines after it
    file_.write(line_.data(), static_cast<std::streamsize>(line_.size()));
    file_.flush();
  }
  if (to_stderr_) {
    std::fwrite(line_.data(), 1, line_.size(), stderr);
    std::fflush(stderr);
  }
}

}  // namespace zel::log::detail
