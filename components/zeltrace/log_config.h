// Where the logging library sends its lines and which lines it keeps,
// settled once from the environment when the log module is created.
//
//   PENDRA_LOG_FILE    the log file; "off" or "none" (any case) writes no
//                      file. Unset or empty: "<product data folder>/logs/pendra.log".
//   PENDRA_LOG_STDERR  "1" also writes every line to standard error.
//   PENDRA_LOG_LEVEL   the lowest level written (a decimal integer, default
//                      0: everything).
//
// A plain value type; FromEnvironment is stateless and thread-safe.
#pragma once

#include <functional>
#include <string>

namespace zel::log::detail {

struct LogConfig {
  // Empty: no log file.
  std::wstring file_path;
  bool to_stderr = false;
  int min_level = 0;

  bool off() const { return file_path.empty() && !to_stderr; }

  // Reads an environment variable; false when it is not set.
  using Lookup = std::function<bool(const std::wstring& name, std::wstring* value)>;
  // The product data folder; throws when it cannot be found.
  using DataFolder = std::function<std::wstring()>;

  // A product data folder that cannot be found leaves the default file out.
  static LogConfig FromEnvironment(const Lookup& lookup, const DataFolder& data_folder);
  // The process environment and the product's own data folder.
  static LogConfig FromProcessEnvironment();
};

}  // namespace zel::log::detail
