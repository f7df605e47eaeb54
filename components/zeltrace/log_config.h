// Where the logging library sends its lines, which lines it keeps and how
// much of them, settled once from the environment and the settings file
// when the log module is created.
//
//   PENDRA_LOG_FILE       the log file; "off" or "none" (any case) writes no
//                         file. Unset or empty: "<product data folder>/logs/pendra.log".
//   PENDRA_LOG_STDERR     "1" also writes every line to standard error.
//   PENDRA_LOG_LEVEL      the lowest level written: a level's name (kLevelNames,
//                         any case) or a decimal integer; default 0, everything.
//                         Any other value keeps the default, and the log
//                         says so when it starts (start_up_notices.h).
//   PENDRA_LOG_MAX_BYTES  the size a log file may reach before it is rotated
//                         (default 10 MiB); settings key
//                         "korvodef://config/Zeltrace/MaxBytes".
//   PENDRA_LOG_KEEP       the log files kept, the current one included
//                         (default 5, at most 1000); settings key
//                         "korvodef://config/Zeltrace/KeepFiles".
//
// The environment wins over the settings file; a value that is no positive
// decimal integer in range is ignored.
//
// A plain value type; FromEnvironment is stateless and thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace zel::log::detail {

// The levels' names, for PENDRA_LOG_LEVEL and for people; the lines carry
// the numbers. The module writes 0 for routine detail (removals, push
// notifications), 1 for what happened to an entry, 3 for configuration it
// refuses and 4 for caught exceptions.
struct LevelName {
  const wchar_t* name;
  int level;
};
inline constexpr LevelName kLevelNames[] = {
    {L"debug", 0}, {L"info", 1}, {L"notice", 2}, {L"warning", 3}, {L"error", 4}};

struct LogConfig {
  static constexpr int64_t kDefaultMaxBytes = 10 * 1024 * 1024;
  static constexpr int kDefaultKeep = 5;
  static constexpr int64_t kMaxMaxBytes = int64_t{1} << 50;
  static constexpr int kMaxKeep = 1000;

  // Empty: no log file.
  std::wstring file_path;
  bool to_stderr = false;
  int min_level = 0;
  // A PENDRA_LOG_LEVEL that is neither a level's name nor a number in
  // range, as it was given; empty when it was one, unset or empty.
  std::wstring unreadable_level;
  int64_t max_bytes = kDefaultMaxBytes;
  int keep = kDefaultKeep;

  bool off() const { return file_path.empty() && !to_stderr; }

  // Reads an environment variable; false when it is not set.
  using Lookup = std::function<bool(const std::wstring& name, std::wstring* value)>;
  // The product data folder; throws when it cannot be found.
  using DataFolder = std::function<std::wstring()>;
  // Reads an integer of the settings file; false when it is not configured
  // or cannot be read.
  using Setting = std::function<bool(const wchar_t* key, int32_t* value)>;

  // A product data folder that cannot be found leaves the default file out;
  // without `setting` the settings file is not consulted.
  static LogConfig FromEnvironment(const Lookup& lookup, const DataFolder& data_folder,
                                   const Setting& setting = nullptr);
  // The process environment, the product's own data folder and its
  // settings file.
  static LogConfig FromProcessEnvironment();
};

}  // namespace zel::log::detail
