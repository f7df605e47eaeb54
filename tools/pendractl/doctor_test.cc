// pendractl doctor run as an operator runs it, on real data folders beside
// the reference incident server on 127.0.0.1.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "framework/utils/platform/run_program.h"
#include "testing/test_data_folder.h"
#include "tools/incident-server/incident_server.h"

namespace pendractl {
namespace {

namespace fs = std::filesystem;
using zel::platform::ProgramResult;

// The line of one check ("failed   server ...") in the doctor's output.
std::string LineOf(const std::string& output, const std::string& check) {
  for (size_t start = 0; start < output.size();) {
    const size_t end = output.find('\n', start);
    const std::string line = output.substr(start, end - start);
    if (line.size() > 9 && line.compare(9, check.size() + 1, check + " ") == 0) return line;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return "";
}

TEST(PendractlDoctor, NamesEachProblemOnItsOwnLine) {
  enum class Fault { none, settings_not_json, no_registry, server_down, stale_staging, submitter_writable };
  const struct {
    const char* what;
    Fault fault;
    const char* check;   // the line that tells
    const char* result;  // its first word
    const char* detail;  // a part of it
    int exit_code;
  } cases[] = {
      {"a sound folder", Fault::none, "server", "ok", "answers", 0},
      {"settings that are no JSON object", Fault::settings_not_json, "settings", "failed", "is not a JSON object", 5},
      {"no registry", Fault::no_registry, "registry", "failed", "Unable to retrieve path of the program directory!",
       5},
      {"the server down", Fault::server_down, "server", "failed", "cannot be reached", 5},
      {"a save interrupted two hours ago", Fault::stale_staging, "staging", "warning", "1 leftovers", 0},
      {"a submitter others may change", Fault::submitter_writable, "submitter", "failed", "other users may change",
       5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    zel::testing::TestDataFolder place;
    zel::tools::IncidentServer server{zel::tools::IncidentServerOptions{}};
    server.Start();
    const fs::path data = place.root() / "data";
    const fs::path programs = place.root() / "programs";
    fs::create_directories(programs);
    fs::copy_file(fs::path(ZELSENDER_FOLDER) / "zelSender", programs / "zelSender");
    const auto run = [&](std::vector<std::string> arguments) {
      arguments.insert(arguments.begin(), {PENDRACTL_PATH, "--data", data.string()});
      return zel::platform::RunProgram(arguments);
    };
    std::vector<std::string> init = {"init", "--server", server.address()};
    if (c.fault != Fault::no_registry) init.insert(init.end(), {"--program-folder", programs.string()});
    ASSERT_EQ(run(init).exit_code, 0);

    const fs::path store = data / "KORVO Software" / "Korvo";
    switch (c.fault) {
      case Fault::settings_not_json:
        std::ofstream(data / "settings.json") << "[1, 2]";
        break;
      case Fault::server_down:
        server.Stop();
        break;
      case Fault::stale_staging: {
        fs::create_directories(store / "pendra" / ".staging");
        const fs::path leftover = store / "pendra" / ".staging" / "entry.tmp";
        std::ofstream(leftover) << "half an entry";
        fs::last_write_time(leftover, fs::file_time_type::clock::now() - std::chrono::hours(2));
        break;
      }
      case Fault::submitter_writable:
        fs::permissions(programs / "zelSender", fs::perms::others_write, fs::perm_options::add);
        break;
      default:
        break;
    }

    const ProgramResult doctor = run({"doctor"});
    EXPECT_EQ(doctor.exit_code, c.exit_code) << doctor.output;
    const std::string line = LineOf(doctor.output, c.check);
    EXPECT_EQ(line.rfind(c.result, 0), 0u) << doctor.output;
    EXPECT_NE(line.find(c.detail), std::string::npos) << doctor.output;
    // One line per check, whatever failed.
    EXPECT_EQ(std::count(doctor.output.begin(), doctor.output.end(), '\n'), 8) << doctor.output;
  }
}

TEST(PendractlDoctor, AMissingDataFolderIsOneFailedCheck) {
  zel::testing::TestDataFolder place;
  const ProgramResult doctor =
      zel::platform::RunProgram({PENDRACTL_PATH, "--data", (place.root() / "missing").string(), "--json", "doctor"});
  EXPECT_EQ(doctor.exit_code, 5);
  EXPECT_EQ(doctor.output.rfind("{\"check\":\"data folder\",\"detail\":", 0), 0u) << doctor.output;
  EXPECT_NE(doctor.output.find("\"result\":\"failed\""), std::string::npos) << doctor.output;
  EXPECT_FALSE(fs::exists(place.root() / "missing")) << "the doctor makes nothing";
}

// The module only logs a check it could not make; pendractl tells the
// operator of every command that checks entries.
TEST(PendractlServerWarning, CommandsThatCheckEntriesSayWhenTheServerIsUnreachable) {
  const std::string warning = "pendractl: warning: the incident server ";
  for (const bool up : {true, false}) {
    SCOPED_TRACE(up ? "server up" : "server down");
    zel::testing::TestDataFolder place;
    zel::tools::IncidentServer server{zel::tools::IncidentServerOptions{}};
    server.Start();
    const fs::path data = place.root() / "data";
    const fs::path sample = place.root() / "sample.exe";
    std::ofstream(sample) << "MZ";
    const auto run = [&](std::vector<std::string> arguments) {
      arguments.insert(arguments.begin(), {PENDRACTL_PATH, "--data", data.string()});
      return zel::platform::RunProgram(arguments);
    };
    ASSERT_EQ(run({"init", "--server", server.address()}).exit_code, 0);
    if (!up) server.Stop();
    for (const std::vector<std::string>& command :
         {std::vector<std::string>{"capture", sample.string()}, {"show", sample.string()}, {"push"},
          {"watch", "--count", "1"}}) {
      SCOPED_TRACE(command[0]);
      const ProgramResult result = run(command);
      EXPECT_EQ(result.exit_code, 0) << result.output;
      EXPECT_EQ(result.output.find(warning + server.address() + " cannot be reached") != std::string::npos, !up)
          << result.output;
    }
    // A command that checks nothing makes no request.
    EXPECT_EQ(run({"list"}).output.find(warning), std::string::npos);
  }
}

}  // namespace
}  // namespace pendractl
