// The fixture of the tests that run the real daemon: each case gets a
// folder of its own with a tmpfs mounted at watched/ in this process's
// private mount namespace (never a filesystem the machine runs from), the
// reference incident server on 127.0.0.1 as the back end, and programs of
// its own content there to execute as a user would. The daemon is killed by
// its pid when the case ends, whatever happened, and what a sanitizer found
// in it fails the case.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "pendrad/daemon_test_support.h"
#include "pendrad/platform/test_machine.h"
#include "tools/incident-server/incident_server.h"

namespace pendrad::testing {

// Before main, while the test program has one thread: the mounts of every
// case stay in this process's own namespace. Empty when it has one.
inline const std::string kNoNamespace =
    EnterOwnMountNamespace("pendrad's tests watch real mounts with fanotify and need root");

// How long a case waits for anything the daemon does.
constexpr int kBoundMs = 15000;

struct DaemonSettings {
  std::string mode = "monitor";
  int hold_seconds = 20;
  std::string extra;  // more lines of configuration
  std::string program_folder = ZELSENDER_FOLDER;  // of the submitter
  bool whole_filesystem = false;  // the tmpfs as a filesystem, not as a mount
  std::string dpkg_admin_folder = "";  // none: no package is trusted
  std::string state_folder = "";  // none: the case's own
};

class DaemonTest : public ::testing::Test {
 protected:
  // `name`: of the case's folder, and in the bytes of its programs.
  explicit DaemonTest(std::string name) : name_(std::move(name)) {}

  void SetUp() override {
    if (!kNoNamespace.empty()) GTEST_SKIP() << kNoNamespace;
    std::random_device random;
    root_ = std::filesystem::temp_directory_path() /
            (name_ + "-" + std::to_string(random()) + std::to_string(random()));
    std::filesystem::create_directories(root_ / "watched");
    std::string error;
    ASSERT_TRUE(platform::test::MountTmpfs((root_ / "watched").string(), &error)) << error;
    mounted_ = true;
    zel::tools::IncidentServerOptions options;
    options.analysis_time = std::chrono::milliseconds(0);
    options.verdict = std::nullopt;  // "never" until a case says otherwise
    server_ = std::make_unique<zel::tools::IncidentServer>(options);
    server_->Start();
  }

  void TearDown() override {
    StopDaemon();
    // Under the sanitizers, what they found in the daemon is in its log.
    for (int start = 1; start <= starts_; ++start) {
      const std::string log = ReadText(root_ / ("pendrad-" + std::to_string(start) + ".log"));
      EXPECT_EQ(log.find("Sanitizer"), std::string::npos) << log;
      EXPECT_EQ(log.find("runtime error:"), std::string::npos) << log;
    }
    if (server_) server_->Stop();
    if (mounted_) platform::test::Unmount((root_ / "watched").string());
    std::error_code ignored;
    if (!root_.empty()) std::filesystem::remove_all(root_, ignored);
  }

  // The log of the daemon started last.
  std::filesystem::path Log() const { return root_ / ("pendrad-" + std::to_string(starts_) + ".log"); }
  std::filesystem::path Config() const { return root_ / "pendrad.conf"; }
  std::string SocketPath() const { return (root_ / "run" / "status.sock").string(); }

  std::string ConfigText(const DaemonSettings& settings) const {
    return "data_folder = \"" + (root_ / "data").string() + "\"\n" + "state_folder = \"" +
           (settings.state_folder.empty() ? (root_ / "state").string() : settings.state_folder) + "\"\n" +
           "dpkg_admin_folder = \"" + settings.dpkg_admin_folder + "\"\n" + "server = \"" + server_->address() +
           "\"\n" + "program_folder = \"" + settings.program_folder + "\"\n" +
           (settings.whole_filesystem ? "watch_mounts = []\nwatch_filesystems" : "watch_mounts") + " = [\"" +
           (root_ / "watched").string() + "\"]\n" + "mode = \"" + settings.mode + "\"\n" + "hold_seconds = " +
           std::to_string(settings.hold_seconds) + "\n" + "held_check_ms = 50\n" + "status_socket = \"" +
           SocketPath() + "\"\n" + settings.extra;
  }

  // The configuration a start reads, and the running daemon on SIGHUP;
  // readable by all, so that a case may run a client as another user.
  void WriteConfig(const std::string& text) const {
    std::ofstream(Config()) << text;
    std::filesystem::permissions(Config(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                                               std::filesystem::perms::group_read |
                                               std::filesystem::perms::others_read);
  }

  // Starts the daemon and waits until it watches. `before` goes in front of
  // its command (an environment for it).
  void StartDaemon(const DaemonSettings& settings, const std::vector<std::string>& before = {}) {
    WriteConfig(ConfigText(settings));
    ++starts_;
    std::vector<std::string> argv = before;
    argv.insert(argv.end(), {PENDRAD_PATH, "--config", Config().string()});
    pid_ = platform::test::Spawn(argv, Log().string());
    ASSERT_GT(pid_, 0);
    ASSERT_TRUE(WaitForLog("pendrad: ready")) << ReadText(Log());
  }

  void StopDaemon() {
    if (pid_ <= 0) return;
    platform::test::Kill(pid_);
    platform::test::WaitForExit(pid_, 5000);
    pid_ = -1;
  }

  // Whether the log says `part` at least `times` times within the bound.
  bool WaitForLog(const std::string& part, size_t times = 1) const {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBoundMs);
    while (std::chrono::steady_clock::now() < until) {
      if (Count(ReadText(Log()), part) >= times) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  // The kernel opened the file for the daemon's event: it has read the event.
  bool WaitForDaemonToOpen(const std::string& path) const {
    const std::filesystem::path descriptors = "/proc/" + std::to_string(pid_) + "/fd";
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBoundMs);
    while (std::chrono::steady_clock::now() < until) {
      std::error_code error;
      for (std::filesystem::directory_iterator it(descriptors, error), end; !error && it != end;
           it.increment(error)) {
        std::error_code unreadable;
        if (std::filesystem::read_symlink(it->path(), unreadable) == path) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }

  // A program of its own content on the watched tmpfs: /bin/true with
  // "NAME SALT" appended, so that each has a hash of its own. Returns its
  // SHA-256.
  std::string MakeProgram(const std::string& name, const std::string& salt) const {
    const std::filesystem::path path = root_ / "watched" / name;
    const std::string content = ReadText("/bin/true") + name_ + " " + salt;
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    std::filesystem::permissions(path, std::filesystem::perms::owner_all | std::filesystem::perms::group_exec |
                                           std::filesystem::perms::others_exec);
    return Sha256Of(content);
  }

  std::string ProgramPath(const std::string& name) const { return (root_ / "watched" / name).string(); }

  platform::test::ExecutionResult Execute(const std::string& name) const {
    return platform::test::FinishExecution(platform::test::StartExecution(ProgramPath(name)), kBoundMs);
  }

  const std::string name_;
  std::filesystem::path root_;
  bool mounted_ = false;
  std::unique_ptr<zel::tools::IncidentServer> server_;
  int pid_ = -1;
  int starts_ = 0;  // of the daemon, in this case
};

inline void ExpectRan(const platform::test::ExecutionResult& result) {
  EXPECT_TRUE(result.finished);
  EXPECT_EQ(result.exec_error, 0) << platform::test::ErrorText(result.exec_error);
  EXPECT_EQ(result.exit_code, 0);
}

inline void ExpectDenied(const platform::test::ExecutionResult& result) {
  EXPECT_TRUE(result.finished);
  EXPECT_EQ(result.exec_error, platform::test::PermissionDenied()) << platform::test::ErrorText(result.exec_error);
  EXPECT_EQ(platform::test::ErrorText(result.exec_error), "Operation not permitted");
}

}  // namespace pendrad::testing
