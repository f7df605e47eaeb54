// A PostgreSQL cluster of a test's own: initdb on a fresh folder under
// /tmp, the server on 127.0.0.1 and a free port, no Unix socket, stopped
// (and killed, if it does not stop) when the object goes. As root initdb
// refuses to run, so the cluster runs as the user nobody then.
#pragma once

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <libpq-fe.h>

#include "framework/utils/platform/child_process.h"
#include "framework/utils/platform/run_program.h"
#include "framework/utils/platform/try_listen.h"

namespace pendra::server::testing {

// A port nothing listens on now on 127.0.0.1, from the range no system
// hands out.
inline int FreeLocalPort() {
  std::mt19937 random(std::random_device{}());
  for (;;) {
    const int port = 20000 + static_cast<int>(random() % 12000);
    if (zel::platform::TryListen("127.0.0.1", static_cast<uint16_t>(port)) == 0) return port;
  }
}

class PostgresCluster {
 public:
  PostgresCluster() {
    const std::filesystem::path bin = FindBin();
    if (bin.empty()) {
      problem_ = "no initdb found (postgresql is not installed)";
      return;
    }
    const bool root = zel::platform::RunProgram({"/usr/bin/id", "-u"}).output == "0\n";
    if (root && !std::filesystem::exists("/usr/bin/setpriv")) {
      problem_ = "running as root, and no setpriv to run PostgreSQL as nobody";
      return;
    }
    if (root) as_user_ = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    folder_ = std::filesystem::temp_directory_path() / ("pendra-pg-" + std::to_string(std::random_device()()));
    const zel::platform::ProgramResult init = zel::platform::RunProgram(
        Command({(bin / "initdb").string(), "-D", folder_.string(), "-U", "pendra", "--auth=trust", "-E", "UTF8",
                 "--no-sync"}));
    if (init.exit_code != 0) {
      problem_ = "initdb failed: " + init.output;
      return;
    }
    port_ = FreeLocalPort();
    if (!postgres_.Start(Command({(bin / "postgres").string(), "-D", folder_.string(), "-p", std::to_string(port_),
                                  "-c", "listen_addresses=127.0.0.1", "-c", "unix_socket_directories=", "-c",
                                  "fsync=off", "-c", "log_min_messages=fatal"}))) {
      problem_ = "postgres did not start";
      return;
    }
    bin_ = bin;
    for (int i = 0; i < 600; ++i) {
      if (PQping(("host=127.0.0.1 port=" + std::to_string(port_) + " dbname=postgres user=pendra connect_timeout=2").c_str()) ==
          PQPING_OK) {
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    problem_ = "postgres did not answer within 30 s";
  }
  ~PostgresCluster() {
    if (postgres_.started()) {
      zel::platform::RunProgram(Command({(bin_ / "pg_ctl").string(), "stop", "-D", folder_.string(), "-m", "fast", "-w", "-t", "20"}));
      postgres_.Kill();  // if it is still there
      postgres_.Wait();
    }
    std::error_code ignored;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
  }
  PostgresCluster(const PostgresCluster&) = delete;
  PostgresCluster& operator=(const PostgresCluster&) = delete;

  // Empty when the cluster runs; otherwise why it does not.
  const std::string& problem() const { return problem_; }

  // The connection string of database `name`, created if missing.
  std::string Database(const std::string& name) {
    const std::string base =
        "host=127.0.0.1 port=" + std::to_string(port_) + " user=pendra connect_timeout=10 dbname=";
    PGconn* admin = PQconnectdb((base + "postgres").c_str());
    PGresult* found = PQexec(admin, ("SELECT 1 FROM pg_database WHERE datname = '" + name + "'").c_str());
    if (PQntuples(found) == 0) PQclear(PQexec(admin, ("CREATE DATABASE " + name).c_str()));
    PQclear(found);
    PQfinish(admin);
    return base + name;
  }

 private:
  static std::filesystem::path FindBin() {
    std::vector<std::filesystem::path> candidates;
    std::error_code ignored;
    for (const auto& version : std::filesystem::directory_iterator("/usr/lib/postgresql", ignored)) {
      candidates.push_back(version.path() / "bin");
    }
    candidates.push_back("/usr/local/bin");
    candidates.push_back("/usr/bin");
    for (const auto& bin : candidates) {
      if (std::filesystem::exists(bin / "initdb") && std::filesystem::exists(bin / "postgres")) return bin;
    }
    return {};
  }
  std::vector<std::string> Command(std::vector<std::string> argv) const {
    argv.insert(argv.begin(), as_user_.begin(), as_user_.end());
    return argv;
  }

  std::string problem_;
  std::filesystem::path bin_;
  std::filesystem::path folder_;
  std::vector<std::string> as_user_;
  int port_ = 0;
  zel::platform::ChildProcess postgres_;
};

}  // namespace pendra::server::testing
