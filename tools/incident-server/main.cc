// incident-server: the reference incident server as a program, for scripts
// and the demo. Serves until SIGINT or SIGTERM.
#include <CLI/CLI.hpp>

#include <chrono>
#include <cmath>
#include <exception>
#include <iostream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

#include "framework/utils/platform/env.h"
#include "framework/utils/platform/stop_request.h"
#include "framework/utils/text.h"
#include "framework/utils/unique_file.h"
#include "tools/incident-server/incident_server.h"

namespace {

// "never" or a 32-bit integer.
std::string CheckVerdict(const std::string& text) {
  if (text == "never") return {};
  try {
    size_t used = 0;
    std::stoi(text, &used);
    if (used == text.size()) return {};
  } catch (const std::exception&) {
  }
  return "must be an integer or \"never\"";
}

// Written whole under a temporary name first, so that a script polling
// for the file never reads half a number.
void WritePortFile(const std::string& path, uint16_t port) {
  const std::string temporary = path + ".tmp";
  const std::string text = std::to_string(port) + "\n";
  {
    zel::utils::unique_file out =
        zel::utils::unique_file::open(zel::to_wide(temporary), zel::platform::kGenericWrite,
                                      zel::platform::kShareRead, zel::platform::kCreateAlways, 0);
    uint32_t written = 0;
    if (!out || !out.env()->WriteFile(out.get(), text.data(), static_cast<uint32_t>(text.size()), &written)) {
      throw std::runtime_error("cannot write " + temporary);
    }
  }
  if (!zel::platform::Env::Current()->ReplaceFile(zel::to_wide(temporary), zel::to_wide(path))) {
    throw std::runtime_error("cannot rename " + temporary + " to " + path);
  }
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Reference incident server: answers result queries and accepts submissions."};
  zel::tools::IncidentServerOptions options;
  options.port = 8714;
  double analysis_seconds = 10.0;
  std::string verdict = "1";
  std::string port_file;
  bool quiet = false;
  app.add_option("--host", options.host, "Address to listen on")->capture_default_str();
  app.add_option("--port", options.port, "Port to listen on; 0 picks a free one")
      ->capture_default_str();
  app.add_option("--port-file", port_file, "Write the bound port to this file once listening");
  app.add_option("--analysis-seconds", analysis_seconds,
                 "How long the analysis of a submitted file takes")
      ->check(CLI::Range(0.0, 86400.0))
      ->capture_default_str();
  app.add_option("--usual-duration-ms", options.usual_duration_ms,
                 "Usual analysis duration announced to clients")
      ->capture_default_str();
  app.add_option("--verdict", verdict, "Classification given after the analysis, or \"never\"")
      ->check(CheckVerdict, "VERDICT")
      ->capture_default_str();
  app.add_flag("--quiet", quiet, "Log no request lines");
  CLI11_PARSE(app, argc, argv);

  options.analysis_time = std::chrono::milliseconds(std::llround(analysis_seconds * 1000.0));
  options.verdict = verdict == "never" ? zel::tools::Verdict() : zel::tools::Verdict(std::stoi(verdict));
  if (!quiet) {
    options.log = [mutex = std::make_shared<std::mutex>()](const std::string& line) {
      std::lock_guard<std::mutex> lock(*mutex);
      std::cerr << "incident-server: " << line << std::endl;
    };
  }

  zel::platform::CatchStopRequests();
  try {
    zel::tools::IncidentServer server(options);
    server.Start();
    if (!port_file.empty()) WritePortFile(port_file, server.port());
    std::cerr << "incident-server: listening on " << server.address() << std::endl;
    zel::platform::WaitForStopRequest(zel::platform::kWaitForever);
    server.Stop();
    std::cerr << "incident-server: stopped" << std::endl;
  } catch (const std::exception& e) {
    std::cerr << "incident-server: " << e.what() << std::endl;
    return 1;
  }
  return 0;
}
