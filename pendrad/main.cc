// pendrad: holds the executions of unknown programs on the watched mounts
// until the pendra back end's verdict.
//
//   pendrad [--config FILE]        run (default /etc/pendra/pendrad.conf)
//   pendrad --check-config FILE    check the file and say what is wrong
//   pendrad status [--json] [--config FILE]
//                                  the running daemon's figures
//
// Exit codes: 0 stopped (or a good configuration), 1 could not start, 2 a bad
// configuration or command line; `status` adds 3 (no daemon), 4 (not
// allowed) and 5 (no answer), see status_command.h.
#include <iostream>
#include <string>

#include "pendrad/config.h"
#include "pendrad/daemon.h"
#include "pendrad/platform/files.h"
#include "pendrad/status_command.h"

namespace {

constexpr char kUsage[] =
    "usage: pendrad [--config FILE]\n"
    "       pendrad --check-config FILE\n"
    "       pendrad status [--json] [--config FILE]\n"
    "       pendrad --version\n";
constexpr char kDefaultConfig[] = "/etc/pendra/pendrad.conf";

int Status(int argc, char** argv) {
  bool json = false;
  std::string config_path;
  for (int i = 2; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--json") {
      json = true;
    } else if (argument == "--config" && i + 1 < argc) {
      config_path = argv[++i];
    } else {
      std::cerr << "pendrad status: unknown argument \"" << argument << "\"\n" << kUsage;
      return 2;
    }
  }
  // Without --config the machine's configuration names the socket, and
  // without one the default socket is asked.
  pendrad::Config config;
  if (!config_path.empty() || pendrad::platform::PathExists(kDefaultConfig)) {
    try {
      config = pendrad::LoadConfig(config_path.empty() ? kDefaultConfig : config_path);
    } catch (const pendrad::ConfigError& e) {
      std::cerr << "pendrad status: " << e.what() << std::endl;
      return 2;
    }
  }
  return pendrad::RunStatusCommand(config.status_socket, json);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::string(argv[1]) == "status") return Status(argc, argv);
  std::string config_path = kDefaultConfig;
  bool check_only = false;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if ((argument == "--config" || argument == "--check-config") && i + 1 < argc) {
      check_only = argument == "--check-config";
      config_path = argv[++i];
    } else if (argument == "--help" || argument == "-h") {
      std::cout << kUsage;
      return 0;
    } else if (argument == "--version") {
      std::cout << "pendrad " << PENDRAD_VERSION << "\n";
      return 0;
    } else {
      std::cerr << "pendrad: unknown argument \"" << argument << "\"\n" << kUsage;
      return 2;
    }
  }
  pendrad::Config config;
  try {
    config = pendrad::LoadConfig(config_path);
  } catch (const pendrad::ConfigError& e) {
    std::cerr << "pendrad: " << e.what() << std::endl;
    return 2;
  }
  if (check_only) {
    std::cout << "pendrad: " << config_path << " is valid" << std::endl;
    return 0;
  }
  return pendrad::RunDaemon(config, config_path);
}
