// `pendractl doctor`: whether a data folder is fit for the module, as a list
// of checks an operator reads one line each: the settings file, the
// registry and the program folder it names, the submitter in it, the store's
// folders, the incident server, and what interrupted work left behind
// (leftovers.h), one line each.
#pragma once

#include <string>
#include <vector>

namespace pendractl {

enum class CheckResult { kOk, kWarning, kFailed };

struct DoctorCheck {
  std::string name;    // "settings", "registry", ...
  CheckResult result;
  std::string detail;  // what was found, with the path it concerns
};

// Runs every check of the data folder that UseDataFolder has set up (its
// files are found through the environment it sets, as the module finds
// them); `data_folder` is that folder as --data named it (empty: the
// module's own places). Every failure says what mends it. Never throws for
// what it finds; a check that cannot be made fails.
std::vector<DoctorCheck> RunDoctor(const std::string& data_folder);

// "ok", "warning" or "failed".
const char* ResultName(CheckResult result);

// The subcommand: checks `data_folder` (empty: the module's own places),
// prints one line per check (one JSON record each with `json`) and returns
// the exit code, 0 when no check failed and kDoctorFailed otherwise.
constexpr int kDoctorFailed = 5;
int Doctor(const std::string& data_folder, bool json);

}  // namespace pendractl
