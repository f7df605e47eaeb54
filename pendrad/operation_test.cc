// pendrad as an operator meets it: `pendrad status` on its root-only
// socket, the JSON decision lines and their rate limit, and what it tells
// systemd. Each case runs the real daemon against real fanotify on a tmpfs
// of its own (daemon_test_fixture.h).
#include <gtest/gtest.h>

#include <json/reader.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "pendrad/daemon_test_fixture.h"
#include "pendrad/daemon_test_support.h"
#include "pendrad/platform/test_machine.h"
#include "pendrad/platform/test_service_manager.h"

namespace pendrad {
namespace {

namespace fs = std::filesystem;
namespace machine = platform::test;

using pendrad::testing::DaemonSettings;
using pendrad::testing::ExpectDenied;
using pendrad::testing::ExpectRan;
using pendrad::testing::HexText;
using pendrad::testing::kBoundMs;
using pendrad::testing::ReadText;
using pendrad::testing::Sha256Of;

constexpr char kNobody[] = "65534";

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool ParseJson(const std::string& text, Json::Value* value) {
  Json::CharReaderBuilder builder;
  builder["failIfExtra"] = true;
  builder["rejectDupKeys"] = true;
  std::string error;
  std::istringstream in(text);
  return Json::parseFromStream(builder, in, value, &error);
}

// The log's JSON lines; a line that starts like one and does not parse
// fails the case.
std::vector<Json::Value> JsonLines(const std::string& log) {
  std::vector<Json::Value> values;
  for (const std::string& line : Lines(log)) {
    if (line.empty() || line[0] != '{') continue;
    Json::Value value;
    EXPECT_TRUE(ParseJson(line, &value)) << line;
    values.push_back(value);
  }
  return values;
}

struct CommandResult {
  int exit_code = -1;
  std::string output;  // standard output and error together
};

class PendradOperationTest : public pendrad::testing::DaemonTest {
 protected:
  PendradOperationTest() : DaemonTest("pendrad-operation") {}

  void SetUp() override {
    DaemonTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // Others may enter, so that a case can run a client as nobody.
    fs::permissions(root_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
  }

  // The settings of a case: `mode_` and `hold_seconds_`, and `extra` lines.
  DaemonSettings Settings(const std::string& extra) const { return {mode_, hold_seconds_, extra}; }
  // `before` goes in front of the daemon's command (an environment for it).
  void StartDaemon(const std::string& extra, const std::vector<std::string>& before = {}) {
    DaemonTest::StartDaemon(Settings(extra), before);
  }

  // `pendrad ARGS...`, as root or as nobody.
  CommandResult RunPendrad(const std::vector<std::string>& args, bool as_nobody = false) {
    std::vector<std::string> argv;
    if (as_nobody) {
      argv = {"/usr/bin/setpriv", std::string("--reuid=") + kNobody, std::string("--regid=") + kNobody,
              "--clear-groups"};
    }
    argv.push_back(PENDRAD_PATH);
    argv.insert(argv.end(), args.begin(), args.end());
    const fs::path output = root_ / ("command-" + std::to_string(++commands_) + ".out");
    CommandResult result;
    const int pid = machine::Spawn(argv, output.string());
    if (pid <= 0) return result;
    result.exit_code = machine::WaitForExit(pid, kBoundMs);
    if (result.exit_code < 0) {
      machine::Kill(pid);
      machine::WaitForExit(pid, 5000);
    }
    result.output = ReadText(output);
    return result;
  }

  // Whether nobody can reach the daemon's program at all (a folder above the
  // build may be closed to others).
  bool NobodyCanRunPendrad() {
    const int pid = machine::Spawn({"/usr/bin/setpriv", std::string("--reuid=") + kNobody,
                                    std::string("--regid=") + kNobody, "--clear-groups", "/usr/bin/test", "-x",
                                    PENDRAD_PATH},
                                   (root_ / "nobody-check.out").string());
    return pid > 0 && machine::WaitForExit(pid, kBoundMs) == 0;
  }

  Json::Value Status() {
    const CommandResult result = RunPendrad({"status", "--json", "--config", Config().string()});
    EXPECT_EQ(result.exit_code, 0) << result.output;
    Json::Value status;
    EXPECT_TRUE(ParseJson(result.output, &status)) << result.output;
    return status;
  }

  int commands_ = 0;
  // Lockdown, so that an execution let through by the end of a hold shows.
  std::string mode_ = "lockdown";
  int hold_seconds_ = 20;
};

TEST_F(PendradOperationTest, TheStatusSocketIsRootsAlone) {
  StartDaemon("");
  EXPECT_EQ(machine::ModeOf(SocketPath()), 0600);
  EXPECT_EQ(machine::ModeOf((root_ / "run").string()), 0700);
  const CommandResult as_root = RunPendrad({"status", "--config", Config().string()});
  EXPECT_EQ(as_root.exit_code, 0) << as_root.output;
  EXPECT_NE(as_root.output.find("lockdown mode"), std::string::npos) << as_root.output;

  if (!NobodyCanRunPendrad()) GTEST_SKIP() << "nobody cannot run " << PENDRAD_PATH << " (a folder above is closed)";
  // The folder's mode keeps nobody from the socket.
  const CommandResult kept_out = RunPendrad({"status", "--config", Config().string()}, true);
  EXPECT_EQ(kept_out.exit_code, 4) << kept_out.output;
  EXPECT_NE(kept_out.output.find("only root may read pendrad's status"), std::string::npos) << kept_out.output;
  // With the socket opened to all by mistake, the daemon still refuses by
  // the client's credentials.
  ASSERT_TRUE(machine::SetMode((root_ / "run").string(), 0755));
  ASSERT_TRUE(machine::SetMode(SocketPath(), 0666));
  const CommandResult refused = RunPendrad({"status", "--json", "--config", Config().string()}, true);
  EXPECT_EQ(refused.exit_code, 4) << refused.output;
  EXPECT_NE(refused.output.find("refused: only root may read pendrad's status"), std::string::npos)
      << refused.output;
  EXPECT_EQ(refused.output.find("\"decisions\""), std::string::npos) << refused.output;
}

TEST_F(PendradOperationTest, StatusWithoutADaemonSaysSoWithItsExitCode) {
  std::ofstream(Config()) << "watch_mounts = [\"/\"]\nstatus_socket = \"" << SocketPath() << "\"\n";
  const CommandResult result = RunPendrad({"status", "--config", Config().string()});
  EXPECT_EQ(result.exit_code, 3) << result.output;
  EXPECT_NE(result.output.find("pendrad status: no pendrad is running: nothing listens on " + SocketPath()),
            std::string::npos)
      << result.output;
  // A socket left by a daemon that died: nobody listens on it either.
  StartDaemon("");
  StopDaemon();  // SIGKILL leaves the socket behind
  const CommandResult stale = RunPendrad({"status", "--config", Config().string()});
  EXPECT_EQ(stale.exit_code, 3) << stale.output;
}

TEST_F(PendradOperationTest, TheFiguresCountAKnownSequence) {
  const std::string allowed = MakeProgram("allowed", "allowed");
  const std::string denied = MakeProgram("denied", "denied");
  const std::string held = MakeProgram("held", "held");
  // Denials kept long: the cache's size is part of the count.
  StartDaemon("allow_hashes = [\"" + HexText(allowed) + "\"]\ndeny_hashes = [\"" + HexText(denied) +
              "\"]\ndeny_cache_ms = 600000\n");
  ExpectRan(Execute("allowed"));
  ExpectDenied(Execute("denied"));
  const machine::Execution waiting = machine::StartExecution(ProgramPath("held"));
  ASSERT_TRUE(WaitForLog("submitted " + ProgramPath("held"))) << ReadText(Log());
  EXPECT_EQ(Status()["held_now"].asUInt64(), 1u);
  server_->SetVerdictFor(held, 1);
  ExpectRan(machine::FinishExecution(waiting, kBoundMs));
  ExpectRan(Execute("allowed"));  // now from the cache

  const Json::Value status = Status();
  const std::string shown = status.toStyledString();
  const Json::Value& decisions = status["decisions"];
  EXPECT_EQ(status["executions"].asUInt64(), 4u) << shown;
  EXPECT_EQ(decisions["allow"].asUInt64(), 2u) << shown;  // the rule, the verdict
  EXPECT_EQ(decisions["deny"].asUInt64(), 1u) << shown;
  EXPECT_EQ(decisions["hold"].asUInt64(), 1u) << shown;
  EXPECT_EQ(decisions["cached_allow"].asUInt64(), 1u) << shown;
  EXPECT_EQ(decisions["cached_deny"].asUInt64(), 0u) << shown;
  EXPECT_EQ(decisions["would_deny"].asUInt64(), 0u) << shown;
  EXPECT_EQ(decisions["lockdown_deny"].asUInt64(), 0u) << shown;
  EXPECT_EQ(status["failure_answers"].asUInt64(), 0u) << shown;
  EXPECT_EQ(status["queue_full"].asUInt64(), 0u) << shown;
  EXPECT_EQ(status["held_now"].asUInt64(), 0u) << shown;
  EXPECT_EQ(status["cache"]["hits"].asUInt64(), 1u) << shown;
  EXPECT_EQ(status["cache"]["misses"].asUInt64(), 3u) << shown;
  EXPECT_DOUBLE_EQ(status["cache"]["hit_ratio"].asDouble(), 0.25) << shown;
  // The released file's entry may go at any time: the module's news of its
  // entry (removed once classified) drops its cached decisions.
  EXPECT_GE(status["cache"]["entries"].asUInt64(), 2u) << shown;
  EXPECT_LE(status["cache"]["entries"].asUInt64(), 3u) << shown;
  const Json::Value& hold = status["hold_ms"];
  EXPECT_EQ(hold["holds"].asUInt64(), 1u) << shown;
  EXPECT_GT(hold["p50"].asDouble(), 0.0) << shown;
  EXPECT_DOUBLE_EQ(hold["p50"].asDouble(), hold["p99"].asDouble()) << shown;
  EXPECT_DOUBLE_EQ(hold["p99"].asDouble(), hold["max"].asDouble()) << shown;
  EXPECT_EQ(status["queue"]["depth"].asUInt64(), 0u) << shown;
  EXPECT_EQ(status["queue"]["capacity"].asUInt64(), 1024u) << shown;
  EXPECT_EQ(status["mode"].asString(), "lockdown");
  EXPECT_EQ(status["pid"].asInt(), pid_);

  // The text says the same.
  const CommandResult text = RunPendrad({"status", "--config", Config().string()});
  ASSERT_EQ(text.exit_code, 0) << text.output;
  for (const char* line : {"executions       4\n", "allowed          2 (and 1 from the cache, 0 of pendrad's own)\n",
                                  "denied           1 (and 0 from the cache)\n", "held             1\n",
                                  "failure answers  0 (0 for a full queue)\n",
                                  " entries, hit ratio 0.250 (1 hits, 3 misses)\n",
                                  "held now         0\n", "queue            0 of 1024, 0 captures waiting\n"}) {
    EXPECT_NE(text.output.find(line), std::string::npos) << line << " in\n" << text.output;
  }
}

TEST_F(PendradOperationTest, AStalledStatusClientHoldsNobodyElse) {
  const std::string tool = MakeProgram("tool", "stalled");
  StartDaemon("allow_hashes = [\"" + HexText(tool) + "\"]\n");
  std::vector<int> stalled;
  for (int i = 0; i < 8; ++i) stalled.push_back(machine::ConnectAndStall(SocketPath()));
  for (const int fd : stalled) EXPECT_GE(fd, 0);
  const CommandResult result = RunPendrad({"status", "--json", "--config", Config().string()});
  EXPECT_EQ(result.exit_code, 0) << result.output;
  // Executions meanwhile are answered as ever.
  ExpectRan(Execute("tool"));
  for (const int fd : stalled) machine::CloseConnection(fd);
}

TEST_F(PendradOperationTest, EachUncachedDecisionIsOneValidJsonLine) {
  // Not UTF-8, a control character that would end the line, a quote and a
  // backslash: the line must still parse, and give the name back.
  const std::string name = "bad\xff-\n-\"-\\-caf\xc3\xa9";
  const std::string escaped = "bad\\xff-\n-\"-\\\\-caf\xc3\xa9";
  const std::string hash = MakeProgram(name, "json");
  StartDaemon("deny_hashes = [\"" + HexText(hash) + "\"]\n");
  const machine::Execution execution = machine::StartExecution(ProgramPath(name));
  ExpectDenied(machine::FinishExecution(execution, kBoundMs));
  ASSERT_TRUE(WaitForLog("\"decision\":\"deny\"")) << ReadText(Log());
  std::vector<Json::Value> decisions;
  for (const Json::Value& line : JsonLines(ReadText(Log()))) {
    if (line.isMember("decision")) decisions.push_back(line);
  }
  ASSERT_EQ(decisions.size(), 1u) << ReadText(Log());
  const Json::Value& line = decisions[0];
  EXPECT_EQ(line["path"].asString(), (root_ / "watched").string() + "/" + escaped);
  EXPECT_EQ(line["hash"].asString(), HexText(hash));
  EXPECT_EQ(line["decision"].asString(), "deny");
  EXPECT_EQ(line["reason"].asString(), "deny rule");
  EXPECT_EQ(line["pid"].asInt(), execution.pid);
  // The program that asked: this test, which forked the execution.
  EXPECT_EQ(line["executable"].asString(), fs::read_symlink("/proc/self/exe").string());
  const std::string time = line["time"].asString();
  ASSERT_EQ(time.size(), 24u) << time;  // 2027-01-03T00:40:12.345Z
  EXPECT_EQ(time[10], 'T');
  EXPECT_EQ(time.back(), 'Z');
  // The same execution again comes from the cache: no second line.
  ExpectDenied(Execute(name));
  StopDaemon();
  size_t lines = 0;
  for (const Json::Value& value : JsonLines(ReadText(Log()))) lines += value.isMember("decision") ? 1 : 0;
  EXPECT_EQ(lines, 1u) << ReadText(Log());
}

TEST_F(PendradOperationTest, ABurstOfDecisionsIsCutToTheBucketAndTheRestCounted) {
  const std::string hash = MakeProgram("denied", "burst");
  constexpr int kBurst = 3;
  constexpr int kExecutions = 40;
  // No cached denials: every execution is a decision of its own.
  StartDaemon("deny_hashes = [\"" + HexText(hash) + "\"]\ndeny_cache_ms = 0\ndecision_log_rate = 1\n" +
              "decision_log_burst = " + std::to_string(kBurst) + "\n");
  const auto started = std::chrono::steady_clock::now();
  for (int i = 0; i < kExecutions; ++i) ExpectDenied(Execute("denied"));
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  ASSERT_TRUE(WaitForLog("\"suppressed\":")) << ReadText(Log());
  StopDaemon();  // its end tells what is still held back
  uint64_t written = 0;
  uint64_t suppressed = 0;
  size_t suppressed_lines = 0;
  for (const Json::Value& line : JsonLines(ReadText(Log()))) {
    if (line.isMember("decision")) ++written;
    if (line.isMember("suppressed")) {
      ++suppressed_lines;
      suppressed += line["suppressed"].asUInt64();
      EXPECT_EQ(line["reason"].asString(), "more than 1 decision lines a second");
    }
  }
  // The bucket, and one more a second while the burst lasted.
  EXPECT_LE(written, kBurst + static_cast<uint64_t>(seconds) + 1) << ReadText(Log());
  EXPECT_GE(written, static_cast<uint64_t>(kBurst));
  // Nothing lost without a count.
  EXPECT_EQ(written + suppressed, static_cast<uint64_t>(kExecutions)) << ReadText(Log());
  // Told once a second at most, not once a line.
  EXPECT_GE(suppressed_lines, 1u);
  EXPECT_LE(suppressed_lines, static_cast<size_t>(seconds) + 2) << ReadText(Log());
}

TEST_F(PendradOperationTest, AStandardErrorThatTakesNothingHoldsNoExecution) {
  const std::string hash = MakeProgram("denied", "blocked log");
  // Every execution an uncached decision with a line of its own, none cut.
  WriteConfig(ConfigText(Settings("deny_hashes = [\"" + HexText(hash) + "\"]\ndeny_cache_ms = 0\n" +
                                  "decision_log_rate = 1000000\ndecision_log_burst = 1000000\n")));
  const std::string pipe = (root_ / "stderr.pipe").string();
  const int unread = machine::MakeUnreadPipe(pipe);
  ASSERT_GE(unread, 0);
  pid_ = machine::Spawn({PENDRAD_PATH, "--config", Config().string()}, pipe);
  ASSERT_GT(pid_, 0);
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBoundMs);
  while (std::chrono::steady_clock::now() < until &&
         RunPendrad({"status", "--config", Config().string()}).exit_code != 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // About 300 bytes a line: the pipe is full after some 200 of them.
  constexpr int kExecutions = 600;
  int denied = 0;
  for (int i = 0; i < kExecutions; ++i) {
    const machine::ExecutionResult result = Execute("denied");
    ASSERT_TRUE(result.finished) << "execution " << i << " was not answered";
    denied += result.exec_error == machine::PermissionDenied() ? 1 : 0;
  }
  EXPECT_EQ(denied, kExecutions);
  const Json::Value status = Status();
  EXPECT_EQ(status["decisions"]["deny"].asUInt64(), static_cast<uint64_t>(kExecutions));
  EXPECT_EQ(status["failure_answers"].asUInt64(), 0u);
  StopDaemon();
  machine::CloseConnection(unread);
}

TEST_F(PendradOperationTest, TheFailurePathIsCountedAndTold) {
  for (const char* name : {"first", "second", "third"}) MakeProgram(name, name);
  // The one worker hashes a GiB (a sparse tail after the program) while the
  // next two arrive; the queue holds one of them, the other gets the
  // failure answer from the reading thread.
  fs::resize_file(ProgramPath("first"), uint64_t{1} << 30);
  mode_ = "monitor";
  hold_seconds_ = 1;
  StartDaemon("workers = 1\nqueue_size = 1\nmax_hash_bytes = 2147483648\n");
  if (HasFatalFailure()) return;
  const machine::Execution hashed = machine::StartExecution(ProgramPath("first"));
  ASSERT_TRUE(WaitForDaemonToOpen(ProgramPath("first"))) << ReadText(Log());
  const machine::Execution others[] = {machine::StartExecution(ProgramPath("second")),
                                       machine::StartExecution(ProgramPath("third"))};
  for (const machine::Execution& execution : others) ExpectRan(machine::FinishExecution(execution, kBoundMs));
  ExpectRan(machine::FinishExecution(hashed, kBoundMs));
  const Json::Value status = Status();
  EXPECT_GE(status["queue_full"].asUInt64(), 1u) << status.toStyledString();
  EXPECT_GE(status["failure_answers"].asUInt64(), status["queue_full"].asUInt64()) << status.toStyledString();
  ASSERT_TRUE(WaitForLog(status["queue_full"].asString() +
                         " executions got the failure answer at once: the queue was full"))
      << ReadText(Log());
}

// What systemd sees, through a notification socket of the test's own.
TEST_F(PendradOperationTest, SystemdHearsReadyThePingsAndStopping) {
  const std::string socket = (root_ / "notify.sock").string();
  machine::NotifySocket notify(socket);
  ASSERT_TRUE(notify.bound());
  // 300 ms: the daemon pings about every 100 ms.
  StartDaemon("", {"/usr/bin/env", "NOTIFY_SOCKET=" + socket, "WATCHDOG_USEC=300000"});
  std::vector<std::string> messages;
  const auto seen = [&](const std::string& part) {
    for (const std::string& message : messages) {
      if (message.find(part) != std::string::npos) return true;
    }
    return false;
  };
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBoundMs);
  size_t pings = 0;
  while (std::chrono::steady_clock::now() < until && pings < 3) {
    const std::string message = notify.Receive(100);
    if (message.empty()) continue;
    messages.push_back(message);
    if (message == "WATCHDOG=1") ++pings;
  }
  EXPECT_TRUE(seen("READY=1"));
  EXPECT_EQ(pings, 3u);
  // READY=1 came before the first ping.
  ASSERT_FALSE(messages.empty());
  EXPECT_NE(messages.front().find("READY=1"), std::string::npos) << messages.front();
  machine::Terminate(pid_);
  bool stopping = false;
  while (std::chrono::steady_clock::now() < until && !stopping) {
    const std::string message = notify.Receive(100);
    stopping = message.find("STOPPING=1") != std::string::npos;
  }
  EXPECT_TRUE(stopping);
  EXPECT_EQ(machine::WaitForExit(pid_, kBoundMs), 0) << ReadText(Log());
  pid_ = -1;
}

}  // namespace
}  // namespace pendrad
