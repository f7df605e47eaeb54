// incident-server as scripts and the service manager run it: its help, and
// why it could not start.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "framework/utils/platform/error_text.h"
#include "framework/utils/platform/last_error.h"
#include "framework/utils/platform/run_program.h"
#include "tools/incident-server/control_command.h"
#include "tools/incident-server/fault.h"
#include "tools/incident-server/incident_server.h"

namespace zel::tools {
namespace {

// Runs the program itself as a child process. Callers pass options only, as the program's path is
// put in front of them here.
zel::platform::ProgramResult RunServer(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), INCIDENT_SERVER_PATH);
  return zel::platform::RunProgram(arguments);
}

// The holder listens in this process, so the child finds the port taken. Exit code 1 stands for a
// start that failed at run time, 2 for a command line that was refused.
TEST(IncidentServerProgramTest, SaysWhyItCannotStart) {
  IncidentServer holder(IncidentServerOptions{});
  holder.Start();
  const std::string port = std::to_string(holder.port());
  // Nothing creates this folder, so writing the port file in it has to fail. The random number
  // keeps the name from meeting a folder that exists.
  const std::filesystem::path missing_folder =
      std::filesystem::temp_directory_path() /
      ("incident-server-test-" + std::to_string(std::random_device()()) + "-missing");
  const std::string port_file = (missing_folder / "port").string();
  const struct {
    std::vector<std::string> arguments;
    int exit_code;
    // Looked for anywhere in the output: the whole message for exit code 1, just the offending
    // option for 2.
    std::string line;
  } cases[] = {
      {{"--port", port}, 1,
       "incident-server: zel::tools::IncidentServer::Start: Cannot listen on 127.0.0.1:" + port + ": " +
           platform::ErrorText(platform::kErrorAddressInUse) + "\n"},
      {{"--port", "0", "--port-file", port_file}, 1,
       "incident-server: cannot write " + port_file + ".tmp: " +
           platform::ErrorText(platform::kErrorPathNotFound) + "\n"},
      {{"--port", "eighty"}, 2, "--port"},
      {{"--verdict", "clean"}, 2, "--verdict"},
      {{"--analysis-seconds", "86401"}, 2, "--analysis-seconds"},
      {{"--colour"}, 2, "--colour"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments.back());
    const zel::platform::ProgramResult result = RunServer(c.arguments);
    EXPECT_EQ(result.exit_code, c.exit_code) << result.output;
    EXPECT_NE(result.output.find(c.line), std::string::npos) << result.output;
  }
}

TEST(IncidentServerProgramTest, HelpDocumentsEndpointsControlKeysAndFaults) {
  const zel::platform::ProgramResult help = RunServer({"--help"});
  EXPECT_EQ(help.exit_code, 0) << help.output;
  for (const char* endpoint : {"/v1/result", "/v1/submit", "POST /control", "GET  /state"}) {
    EXPECT_NE(help.output.find(endpoint), std::string::npos) << endpoint;
  }
  // The keys and the fault names below come from the server's own lists, so one added there
  // without a line in the help fails this test.
  for (std::string_view key : ControlCommandKeys()) {
    EXPECT_NE(help.output.find("\"" + std::string(key) + "\":"), std::string::npos) << key;
  }
  // The leading blank keeps a name from matching as the tail of a longer word.
  for (std::string_view fault : FaultKindNames()) {
    EXPECT_NE(help.output.find(" " + std::string(fault)), std::string::npos) << fault;
  }
  for (const char* policy : {"Analysis", "Verdicts", "Kept", "Limits"}) {
    EXPECT_NE(help.output.find("  " + std::string(policy) + "  "), std::string::npos) << policy;
  }
}

}  // namespace
}  // namespace zel::tools
