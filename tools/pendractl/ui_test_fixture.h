// What the tests of `pendractl ui` share: programs run in the background as
// a user runs them (pendractl ui, the browser's driver), and a data folder
// with the reference incident server on 127.0.0.1 and a `pendractl ui` on it.
#pragma once

#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "framework/utils/platform/child_process.h"
#include "framework/utils/platform/run_program.h"
#include "testing/test_data_folder.h"
#include "testing/wait_for.h"
#include "tools/incident-server/incident_server.h"

namespace pendractl::testing {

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
    zel::testing::WaitFor([&] {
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
  zel::platform::ChildExit Stop(const std::string& signal = "TERM") {
    zel::platform::RunProgram({"/bin/sh", "-c", "kill -" + signal + " \"$(cat \"$0\")\"", pid_.string()});
    return child_.Wait();
  }

 private:
  std::filesystem::path output_, errors_, pid_;
  zel::platform::ChildProcess child_;
  bool started_ = false;
};

// What `pendractl ui` printed first: its address with the token.
struct UiAddress {
  std::string url;
  int port = 0;
  std::string token;
};

inline UiAddress ParseUiAddress(const std::string& line) {
  static const std::regex kAddress(R"(http://127\.0\.0\.1:([0-9]+)/\?token=([0-9a-f]{64}))");
  std::smatch parts;
  UiAddress address;
  if (std::regex_match(line, parts, kAddress)) {
    address.url = line;
    address.port = std::stoi(parts[1]);
    address.token = parts[2];
  }
  return address;
}

// A data folder on the reference incident server, and `pendractl ui` on it.
class UiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server.Start();
    const zel::platform::ProgramResult init =
        Run({"init", "--server", server.address(), "--program-folder", ZELSENDER_FOLDER});
    ASSERT_EQ(init.exit_code, 0) << init.output;
  }

  zel::platform::ProgramResult Run(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {PENDRACTL_PATH, "--data", (data.root() / "data").string()});
    return zel::platform::RunProgram(arguments);
  }

  // `pendractl ui` with push notifications every 0.2 s; its address from
  // the first line it printed.
  UiAddress StartUi(std::vector<std::string> arguments = {}) {
    arguments.insert(arguments.begin(), {PENDRACTL_PATH, "--data", (data.root() / "data").string(), "ui",
                                         "--interval", "0.2"});
    uis.push_back(std::make_unique<BackgroundProgram>(data.root(), "ui-" + std::to_string(uis.size()), arguments));
    BackgroundProgram& ui = *uis.back();
    EXPECT_TRUE(ui.started());
    const std::string first = ui.WaitForLine([](const std::string&) { return true; });
    const UiAddress address = ParseUiAddress(first);
    EXPECT_FALSE(address.url.empty()) << "first line: " << first << "\n" << ui.errors();
    return address;
  }

  // A file of these bytes, captured by a pendractl of its own; its hash.
  std::string Capture(const std::string& bytes, const std::string& signer = "") {
    const std::filesystem::path file = data.root() / ("sample-" + std::to_string(samples++) + ".exe");
    std::ofstream(file, std::ios::binary) << bytes;
    const zel::platform::ProgramResult capture = Run({"--json", "capture", "--signer", signer, file.string()});
    EXPECT_EQ(capture.exit_code, 0) << capture.output;
    const std::string key = "\"hash\":\"";
    const size_t at = capture.output.find(key);
    return at == std::string::npos ? std::string() : capture.output.substr(at + key.size(), 64);
  }

  zel::testing::TestDataFolder data;
  zel::tools::IncidentServer server{zel::tools::IncidentServerOptions{}};
  std::vector<std::unique_ptr<BackgroundProgram>> uis;
  int samples = 0;
};

}  // namespace pendractl::testing
