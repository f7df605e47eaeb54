// What the log says about its own configuration when the process's log
// module is made, so that a setting that does not do what its writer meant
// is seen rather than silently ignored:
//
//   - a PENDRA_LOG_LEVEL that names no level: one line on standard error
//     (the level decides what the log keeps, so its reader may never look
//     there) and a warning in the log, which then keeps every line;
//   - no settings file where the settings library looks: a warning in the
//     log, as every setting then takes its default, the incident server's
//     among them.
//
// Stateless and thread-safe.
#pragma once

#include <functional>
#include <string>

#include "components/zeltrace/log_config.h"
#include "zel/log/log_module.h"

namespace zel::log::detail {

// The channel and level of the log's own warnings.
inline constexpr char kZeltraceChannel[] = "zeltrace";
inline constexpr int kNoticeLevel = 3;

// The text for a PENDRA_LOG_LEVEL of `value` that names no level; on
// standard error it follows "zeltrace: ".
std::wstring UnreadableLevelNotice(const std::wstring& value);

// The settings file the reads use, or empty when it is there (or cannot be
// named: no product data folder, no settings library).
using MissingSettingsFile = std::function<std::wstring()>;

// Writes the notices of `config` and of `missing_settings_file` to
// standard error and to `logger` (which may be null).
void WriteStartUpNotices(const LogConfig& config, ILogger* logger, const MissingSettingsFile& missing_settings_file);

// The settings library's file, when it is not there; see MissingSettingsFile.
std::wstring MissingProcessSettingsFile();

}  // namespace zel::log::detail
