// Running a program to its end and collecting what it printed, as a script
// would. For host tools' tests; not for the module, which never waits for
// the programs it starts.
#pragma once

#include <string>
#include <vector>

namespace zel::platform {

struct ProgramResult {
  int exit_code = -1;  // -1 when the program could not be run or was killed
  std::string output;  // standard output and standard error, interleaved
};

// Runs argv[0] with the arguments (no shell), feeding `input` to its
// standard input.
ProgramResult RunProgram(const std::vector<std::string>& argv, const std::string& input = "");

}  // namespace zel::platform
