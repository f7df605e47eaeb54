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
#include "testing/background_program.h"
#include "testing/test_data_folder.h"
#include "testing/wait_for.h"
#include "tools/incident-server/incident_server.h"

namespace pendractl::testing {

using zel::testing::BackgroundProgram;
using zel::testing::ReadWhole;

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
