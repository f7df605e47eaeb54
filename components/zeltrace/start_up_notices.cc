/*
 * Tells people at start-up about a log level that could not be read and a settings file that is
 * not there. WriteStartUpNotices takes the settings check as a function, which
 * MissingProcessSettingsFile provides for the real process.
 */
#include "components/zeltrace/start_up_notices.h"

#include <exception>

#include "framework/utils/platform/env.h"
#include "framework/utils/platform/last_error.h"
#include "framework/utils/platform/standard_error.h"
#include "framework/utils/text.h"
#include "zel/settings/property.h"

namespace zel::log::detail {
namespace {

constexpr uint32_t kFileNotFound = 2;
constexpr uint32_t kPathNotFound = 3;

// Gives "debug (0), info (1), notice (2), warning (3), error (4)", built from the table so that it
// follows a change there.
std::wstring LevelList() {
  std::wstring list;
  for (const LevelName& name : kLevelNames) {
    if (!list.empty()) list += L", ";
    list += name.name;
    list += L" (" + std::to_wstring(name.level) + L")";
  }
  return list;
}

}  // namespace

std::wstring UnreadableLevelNotice(const std::wstring& value) {
  return L"PENDRA_LOG_LEVEL \"" + value + L"\" names no level, so the log keeps every line; levels: " + LevelList() +
         L", or a whole number";
}

void WriteStartUpNotices(const LogConfig& config, ILogger* logger, const MissingSettingsFile& missing_settings_file) {
  try {
    if (!config.unreadable_level.empty()) {
      const std::wstring notice = UnreadableLevelNotice(config.unreadable_level);
      const std::string line = std::string(kZeltraceChannel) + ": " + to_narrow(notice) + "\n";
      // Written directly as well, so the notice is seen even when logging is off and there is no
      // logger.
      platform::WriteStandardError(line.data(), line.size());
      if (logger != nullptr) logger->WriteText(kNoticeLevel, kZeltraceChannel, notice);
    }
    // Without a logger the settings file is not even looked for.
    if (logger == nullptr) return;
    const std::wstring settings_file = missing_settings_file();
    if (!settings_file.empty()) {
      logger->WriteText(kNoticeLevel, kZeltraceChannel,
                        L"No settings file at " + settings_file +
                            L": every setting takes its default, the incident server's among them, until it is "
                            L"there (PENDRA_SETTINGS_FILE names another)");
    }
  } catch (...) {
    // A notice that cannot be made (no memory) is dropped, as a line is.
  }
}

std::wstring MissingProcessSettingsFile() {
  try {
    std::wstring path = settings::SettingsFilePath();
    if (platform::Env::Current()->GetAttributes(path) != platform::kInvalidAttributes) return L"";
    // Has to be read before another system call replaces it. Errors other than these two, such as
    // a denied access, do not prove the file missing and give no notice.
    const uint32_t error = platform::LastError();
    return error == kFileNotFound || error == kPathNotFound ? path : L"";
  } catch (const std::exception&) {
    return L"";  // no data folder or no settings library: the reads say so themselves
  }
}

}  // namespace zel::log::detail
