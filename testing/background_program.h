// A program run in the background as a user runs it (pendractl ui, a
// browser's driver), with its standard output and error in files.
#pragma once

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "framework/utils/platform/child_process.h"
#include "framework/utils/platform/run_program.h"
#include "testing/wait_for.h"

namespace zel::testing {

inline std::string ReadWhole(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// A program started in the background with its standard output and error
// in files of `folder`. Killed and reaped at the end if it still runs, so
// that a failed test leaves no process behind.
class BackgroundProgram {
 public:
  BackgroundProgram(const std::filesystem::path& folder, const std::string& name, std::vector<std::string> argv)
      : output_(folder / (name + ".out")), errors_(folder / (name + ".err")), pid_(folder / (name + ".pid")) {
    // The shell gives way to the program (exec), so the child is the program.
    argv.insert(argv.begin(), {"/bin/sh", "-c", "echo $$ > \"$0\"; out=$1; err=$2; shift 2; exec \"$@\" >\"$out\" 2>\"$err\"",
                               pid_.string(), output_.string(), errors_.string()});
    started_ = child_.Start(argv);
  }

  bool started() const { return started_; }
  std::string output() const { return ReadWhole(output_); }
  std::string errors() const { return ReadWhole(errors_); }

  // The first line of standard output that `match` takes, as soon as it is
  // there (empty after 20 s).
  std::string WaitForLine(const std::function<bool(const std::string&)>& match) const {
    std::string found;
    WaitFor([&] {
      std::istringstream lines(output());
      for (std::string line; std::getline(lines, line);) {
        if (match(line)) {
          found = line;
          return true;
        }
      }
      return false;
    });
    return found;
  }

  // Sends the stop request (SIGTERM or SIGINT) and waits for the end.
  platform::ChildExit Stop(const std::string& signal = "TERM") {
    platform::RunProgram({"/bin/sh", "-c", "kill -" + signal + " \"$(cat \"$0\")\"", pid_.string()});
    return child_.Wait();
  }

  // The stop request, then the end; a program still running after
  // `seconds` is killed (and counts as killed), so that a program that
  // ignores the request cannot hold its test.
  platform::ChildExit StopOrKillAfter(const std::string& signal, int seconds) {
    platform::RunProgram({"/bin/sh", "-c",
                          "pid=$(cat \"$0\"); kill -$1 \"$pid\"; n=$(($2 * 10)); while [ $n -gt 0 ]; do "
                          "state=$(sed 's/.*) //' /proc/$pid/stat 2>/dev/null | cut -d' ' -f1); "
                          "[ -z \"$state\" ] || [ \"$state\" = Z ] && exit 0; sleep 0.1; n=$((n - 1)); done; "
                          "kill -KILL \"$pid\"",
                          pid_.string(), signal, std::to_string(seconds)});
    return child_.Wait();
  }

 private:
  std::filesystem::path output_, errors_, pid_;
  platform::ChildProcess child_;
  bool started_ = false;
};

}  // namespace zel::testing
