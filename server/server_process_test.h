// The pendra-server program in a child process, on a free port that it
// writes to a file; killed (SIGKILL) and reaped by its destructor whatever
// happens. FOLDER/data is its data folder, FOLDER/token its admin token.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "framework/utils/platform/child_process.h"
#include "testing/wait_for.h"

namespace pendra::server::testing {

class ServerProcess {
 public:
  ServerProcess(std::string program, const std::filesystem::path& folder, std::vector<std::string> more = {})
      : program_(std::move(program)), folder_(folder), more_(std::move(more)) {}
  bool Start() {
    const std::filesystem::path port_file = folder_ / "port";
    std::filesystem::remove(port_file);
    std::vector<std::string> arguments = {program_, "--data", (folder_ / "data").string(), "--port", "0",
                                          "--port-file", port_file.string(), "--admin-token-file",
                                          (folder_ / "token").string(), "--quiet"};
    arguments.insert(arguments.end(), more_.begin(), more_.end());
    if (!process_.Start(arguments)) return false;
    if (!zel::testing::WaitFor([&] { return std::filesystem::exists(port_file); })) return false;
    std::ifstream(port_file) >> port_;
    return port_ != 0;
  }
  void Kill() {
    process_.Kill();
    process_.Wait();
  }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  int port() const { return port_; }
  // The fleet token it made in its data folder at its first start.
  std::string fleet_token() const {
    std::string token;
    std::ifstream(folder_ / "data" / "fleet-token") >> token;
    return token;
  }
  // The module's settings for this server, with `token` as the fleet token.
  std::string Settings(const std::string& token) const {
    return "{\"korvodef://config/Pendra/IncidenceServer\": \"" + address() +
           "\", \"korvodef://config/Pendra/FleetToken\": \"" + token + "\"}";
  }

 private:
  std::string program_;
  std::filesystem::path folder_;
  std::vector<std::string> more_;
  zel::platform::ChildProcess process_;
  int port_ = 0;
};

}  // namespace pendra::server::testing
