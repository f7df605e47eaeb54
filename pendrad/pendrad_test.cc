// pendrad's decisions against real fanotify: each case runs the daemon as a
// process of its own and executes programs on its watched tmpfs as a user
// would (daemon_test_fixture.h); and what the program says about its
// configuration, run as an administrator runs it.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "pendrad/daemon_test_fixture.h"
#include "pendrad/daemon_test_support.h"
#include "pendrad/platform/test_machine.h"

namespace pendrad {
namespace {

namespace fs = std::filesystem;
namespace machine = platform::test;

using pendrad::testing::Count;
using pendrad::testing::DaemonSettings;
using pendrad::testing::ExpectDenied;
using pendrad::testing::ExpectRan;
using pendrad::testing::HexText;
using pendrad::testing::kBoundMs;
using pendrad::testing::ReadText;
using pendrad::testing::Sha256Of;

std::string Md5HexOf(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
  return HexText(std::string(reinterpret_cast<const char*>(digest), length));
}

class PendradTest : public pendrad::testing::DaemonTest {
 protected:
  PendradTest() : DaemonTest("pendrad-test") {}

  bool WaitForSubmission(const std::string& hash) const {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBoundMs);
    while (std::chrono::steady_clock::now() < until) {
      if (Submissions(hash) > 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  // pendractl on the daemon's data folder, as an administrator runs it: its
  // exit code, and its output in `output`.
  int Pendractl(const std::vector<std::string>& arguments, std::string* output) {
    std::vector<std::string> argv = {PENDRACTL_PATH, "--data", (root_ / "data").string(), "--library",
                                     PENDRA_LIBRARY_PATH};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const fs::path log = root_ / ("pendractl-" + std::to_string(++pendractl_runs_) + ".log");
    const int pid = machine::Spawn(argv, log.string());
    const int code = machine::WaitForExit(pid, kBoundMs);
    if (code < 0) machine::Kill(pid), machine::WaitForExit(pid, 5000);
    *output = ReadText(log);
    return code;
  }

  // A dpkg admin folder in which package `package` installed the files
  // named with the contents given.
  std::string PackageDatabase(const std::string& package,
                              const std::vector<std::pair<std::string, std::string>>& files) const {
    const fs::path folder = root_ / "dpkg";
    fs::create_directories(folder / "info");
    std::ofstream list(folder / "info" / (package + ".list"));
    std::ofstream sums(folder / "info" / (package + ".md5sums"));
    for (const auto& [name, content] : files) {
      list << ProgramPath(name) << "\n";
      sums << Md5HexOf(content) << "  " << ProgramPath(name).substr(1) << "\n";
    }
    return folder.string();
  }

  // The decisions cached now, as `pendrad status` tells them; -1 when it
  // cannot.
  int CachedDecisions() {
    const fs::path log = root_ / ("status-" + std::to_string(++status_runs_) + ".log");
    const int pid = machine::Spawn({PENDRAD_PATH, "status", "--config", Config().string()}, log.string());
    if (pid < 0) return -1;
    if (machine::WaitForExit(pid, kBoundMs) != 0) {
      machine::Kill(pid);
      machine::WaitForExit(pid, 5000);
      return -1;
    }
    const std::string text = ReadText(log);
    const size_t at = text.find("\ncache ");
    const size_t number = at == std::string::npos ? at : text.find_first_not_of(' ', at + 7);
    return number == std::string::npos ? -1 : std::atoi(text.c_str() + number);
  }

  uint32_t Queries(const std::string& hash) const {
    const auto record = server_->Lookup(hash);
    return record ? record->queries : 0;
  }
  uint32_t Submissions(const std::string& hash) const {
    const auto record = server_->Lookup(hash);
    return record ? record->submissions : 0;
  }

  int pendractl_runs_ = 0;
  int status_runs_ = 0;
};

TEST_F(PendradTest, AHeldExecutionRunsOnceTheBackEndSaysClean) {
  const std::string hash = MakeProgram("tool", "clean");
  // Lockdown: an execution let through by the end of its hold would be denied.
  StartDaemon({"lockdown", 20, ""});
  const machine::Execution execution = machine::StartExecution(ProgramPath("tool"));
  ASSERT_TRUE(WaitForLog("submitted " + ProgramPath("tool"), 1)) << ReadText(Log());
  server_->SetVerdictFor(hash, 1);
  ExpectRan(machine::FinishExecution(execution, kBoundMs));
  EXPECT_EQ(Submissions(hash), 1u);
  EXPECT_EQ(Count(ReadText(Log()), "would deny"), 0u);
  // The submission carried the program itself.
  const auto record = server_->Lookup(hash);
  ASSERT_TRUE(record && record->last_submission);
  EXPECT_TRUE(record->last_submission->has_content);
  EXPECT_EQ(record->last_submission->content_size, fs::file_size(ProgramPath("tool")));
  EXPECT_EQ(record->last_submission->file_name, "tool");
}

TEST_F(PendradTest, AProgramWhoseNameIsNotUtf8IsCapturedAndRuns) {
  const std::string name = "caf\xe9-\xff";
  const std::string hash = MakeProgram(name, "latin-1");
  server_->SetVerdictFor(hash, 1);
  StartDaemon({"lockdown", 20, ""});
  ExpectRan(Execute(name));
  const auto record = server_->Lookup(hash);
  ASSERT_TRUE(record && record->last_submission);
  EXPECT_EQ(record->submissions, 1u);
}

TEST_F(PendradTest, TheSubmitterThatTheDaemonStartsIsNotHeldByIt) {
  // The submitter on the watched mount: were it held, the daemon would wait
  // for itself and the lockdown would deny both at the end of the hold.
  fs::create_directories(root_ / "watched" / "bin");
  fs::copy_file(fs::path(ZELSENDER_FOLDER) / "zelSender", root_ / "watched" / "bin" / "zelSender");
  const std::string hash = MakeProgram("tool", "submitter");
  server_->SetVerdictFor(hash, 1);
  DaemonSettings settings{"lockdown", 20, ""};
  settings.program_folder = (root_ / "watched" / "bin").string();
  StartDaemon(settings);
  ExpectRan(Execute("tool"));
  EXPECT_EQ(Submissions(hash), 1u);
  EXPECT_EQ(Count(ReadText(Log()), "zelSender"), 0u) << ReadText(Log());
}

TEST_F(PendradTest, FilesOverTheLimitsGetTheModesAnswerOrGoAsMetadata) {
  const uint64_t size = fs::file_size("/bin/true");
  const struct {
    const char* mode;
    std::string limits;
    bool runs;
    bool queried;
    bool content;
  } cases[] = {
      {"monitor", "max_hash_bytes = 1000\n", true, false, false},
      {"lockdown", "max_hash_bytes = 1000\n", false, false, false},
      {"lockdown", "max_submit_bytes = " + std::to_string(size / 2) + "\n", true, true, false},
  };
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode + (" " + c.limits));
    const std::string name = "big-" + std::to_string(++round);
    const std::string hash = MakeProgram(name, name);
    server_->SetVerdictFor(hash, 1);
    StartDaemon({c.mode, 20, c.limits});
    const machine::ExecutionResult result = Execute(name);
    if (c.runs) {
      ExpectRan(result);
    } else {
      ExpectDenied(result);
    }
    EXPECT_EQ(Queries(hash) > 0, c.queried);
    const auto record = server_->Lookup(hash);
    if (c.queried) {
      ASSERT_TRUE(record && record->last_submission);
      EXPECT_EQ(record->last_submission->has_content, c.content);
      EXPECT_EQ(record->last_submission->file_size, size + name.size() + 13);
    }
    StopDaemon();
  }
}

TEST_F(PendradTest, AMaliciousFileIsDeniedAndStaysDeniedWithoutANewQuery) {
  const std::string hash = MakeProgram("dropper", "malicious");
  server_->SetVerdictFor(hash, 2);
  // Even in monitor mode: a verdict is not a time-out.
  StartDaemon({"monitor", 20, ""});
  ExpectDenied(Execute("dropper"));
  const uint32_t queries = Queries(hash);
  for (int again = 0; again < 3; ++again) ExpectDenied(Execute("dropper"));
  EXPECT_EQ(Queries(hash), queries);
  EXPECT_EQ(Submissions(hash), 1u);
}

TEST_F(PendradTest, WithoutAVerdictInTimeMonitorRunsAndLockdownDenies) {
  const struct {
    const char* mode;
    bool runs;
  } cases[] = {{"monitor", true}, {"lockdown", false}};
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    const std::string name = std::string("slow-") + c.mode;
    MakeProgram(name, name);
    StartDaemon({c.mode, 1, ""});
    const machine::ExecutionResult result = Execute(name);
    if (c.runs) {
      ExpectRan(result);
      EXPECT_TRUE(WaitForLog("would deny", 1)) << ReadText(Log());
    } else {
      ExpectDenied(result);
    }
    StopDaemon();
    ++round;
  }
  EXPECT_EQ(round, 2);
}

TEST_F(PendradTest, SixteenStartsOfOneUnknownFileWaitOnOneEvaluation) {
  const std::string hash = MakeProgram("popular", "popular");
  StartDaemon({"lockdown", 20, "workers = 4\n"});
  std::vector<machine::Execution> executions;
  for (int i = 0; i < 16; ++i) executions.push_back(machine::StartExecution(ProgramPath("popular")));
  ASSERT_TRUE(WaitForLog("16 waiting on it", 1)) << ReadText(Log());
  server_->SetVerdictFor(hash, 1);
  for (const machine::Execution& execution : executions) ExpectRan(machine::FinishExecution(execution, kBoundMs));
  const std::string log = ReadText(Log());
  EXPECT_EQ(Count(log, "captured " + ProgramPath("popular")), 1u) << log;
  EXPECT_EQ(Count(log, "16 released"), 1u) << log;
  EXPECT_EQ(Submissions(hash), 1u);
}

TEST_F(PendradTest, AHeldExecutionRunsWhenTheDaemonIsKilled) {
  MakeProgram("stuck", "stuck");
  StartDaemon({"lockdown", 60, ""});
  const machine::Execution execution = machine::StartExecution(ProgramPath("stuck"));
  ASSERT_TRUE(WaitForLog("holding " + ProgramPath("stuck"), 1)) << ReadText(Log());
  StopDaemon();  // SIGKILL: the kernel lets go of what the group held
  ExpectRan(machine::FinishExecution(execution, kBoundMs));
}

TEST_F(PendradTest, AStopRequestAnswersWhatIsHeldAndEndsCleanly) {
  MakeProgram("waiting", "waiting");
  StartDaemon({"lockdown", 60, ""});
  const machine::Execution execution = machine::StartExecution(ProgramPath("waiting"));
  ASSERT_TRUE(WaitForLog("holding " + ProgramPath("waiting"), 1)) << ReadText(Log());
  machine::Terminate(pid_);
  ExpectRan(machine::FinishExecution(execution, kBoundMs));
  EXPECT_EQ(machine::WaitForExit(pid_, kBoundMs), 0) << ReadText(Log());
  pid_ = -1;
}

TEST_F(PendradTest, AStopRequestAnswersAtOnceWhileACheckWaitsForTheBackEnd) {
  const std::string hash = MakeProgram("waiting", "waiting");
  StartDaemon({"lockdown", 60, ""});
  const machine::Execution execution = machine::StartExecution(ProgramPath("waiting"));
  ASSERT_TRUE(WaitForSubmission(hash)) << ReadText(Log());
  server_->InjectFault({zel::tools::FaultKind::delay, std::chrono::milliseconds(8000), 1});
  // The query is counted as it arrives: then the check waits.
  const uint32_t queries = Queries(hash);
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBoundMs);
  while (Queries(hash) == queries && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_GT(Queries(hash), queries);
  machine::Terminate(pid_);
  ExpectRan(machine::FinishExecution(execution, 3000));
}

TEST_F(PendradTest, AFileRewrittenAfterItWasAllowedIsDecidedByItsNewHash) {
  server_->SetVerdict(1);
  MakeProgram("updated", "first version");
  StartDaemon({"lockdown", 20, ""});
  ExpectRan(Execute("updated"));
  const std::string second = ReadText("/bin/true") + "pendrad-test second version";
  server_->SetVerdictFor(Sha256Of(second), 2);
  {
    // The same file, truncated and written again: its cached decision goes.
    std::ofstream out(ProgramPath("updated"), std::ios::binary | std::ios::trunc);
    out << second;
  }
  ExpectDenied(Execute("updated"));
  EXPECT_EQ(Submissions(Sha256Of(second)), 1u);
}

TEST_F(PendradTest, WhileTheOnlyWorkerIsBusyACachedAllowRunsAtOnceAndAChangedFileLosesItsDecisionAtOnce) {
  MakeProgram("cached", "cached");
  const std::string before = ReadText("/bin/true") + "pendrad-test first version";
  const std::string after = ReadText("/bin/true") + "pendrad-test other version";  // of the same size
  ASSERT_EQ(before.size(), after.size());
  server_->SetVerdictFor(Sha256Of(after), 2);
  MakeProgram("changed", "first version");
  // The one worker hashes 4 GiB (a sparse tail after the program) while
  // the other executions arrive; the path rule lets it run afterwards.
  MakeProgram("big", "big");
  fs::resize_file(ProgramPath("big"), uint64_t{4} << 30);
  StartDaemon({"lockdown", 20,
               "workers = 1\nmax_hash_bytes = 8589934592\nallow_paths = [\"" + ProgramPath("cached") + "\", \"" +
                   ProgramPath("big") + "\"]\nallow_hashes = [\"" + HexText(Sha256Of(before)) + "\"]\n"});
  // Both allowed by a rule, and so cached.
  ExpectRan(Execute("cached"));
  ExpectRan(Execute("changed"));
  const machine::Execution big = machine::StartExecution(ProgramPath("big"));
  ASSERT_TRUE(WaitForDaemonToOpen(ProgramPath("big"))) << ReadText(Log());
  {
    // Written while the worker is busy, to the same size, and its
    // modification time set back: only its change time tells it from the
    // version allowed before.
    const fs::file_time_type modified = fs::last_write_time(ProgramPath("changed"));
    std::ofstream(ProgramPath("changed"), std::ios::binary | std::ios::trunc) << after;
    fs::last_write_time(ProgramPath("changed"), modified);
  }
  // Its old decision goes at once, not once the worker is free: only the
  // other program's is left.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBoundMs);
  while (CachedDecisions() != 1 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(CachedDecisions(), 1);
  EXPECT_FALSE(machine::ExecutionAnswered(big)) << "the change waited until the worker was free";
  const machine::Execution changed = machine::StartExecution(ProgramPath("changed"));
  ExpectRan(machine::FinishExecution(machine::StartExecution(ProgramPath("cached")), kBoundMs));
  EXPECT_FALSE(machine::ExecutionAnswered(big)) << "the cached program waited until the worker was free";
  EXPECT_FALSE(machine::ExecutionAnswered(changed)) << "a changed file was answered from the cache";
  ExpectDenied(machine::FinishExecution(changed, kBoundMs));
  ExpectRan(machine::FinishExecution(big, kBoundMs));
  EXPECT_EQ(Submissions(Sha256Of(after)), 1u);
}

// SHA-256 of a file too large to hold in memory, in bytes.
std::string Sha256OfFile(const fs::path& path) {
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  EVP_DigestInit_ex(context, EVP_sha256(), nullptr);
  std::ifstream in(path, std::ios::binary);
  std::vector<char> buffer(1 << 20);
  while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0) {
    EVP_DigestUpdate(context, buffer.data(), static_cast<size_t>(in.gcount()));
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(context, digest, &length);
  EVP_MD_CTX_free(context);
  return std::string(reinterpret_cast<const char*>(digest), length);
}

TEST_F(PendradTest, AFileRewrittenWhileItIsHashedIsDecidedByTheContentThatRuns) {
  // Every content the back end is asked about is clean but the rewritten
  // one: a decision on a hash of bytes from before and after the rewrite
  // would let the malicious version run.
  server_->SetVerdict(1);
  const uint64_t size = uint64_t{1} << 30;  // a sparse tail after the program
  const uint64_t salt_at = fs::file_size("/bin/true");
  const struct {
    const char* name;
    bool in_place;  // else appended to
  } cases[] = {
      // The program's own salt, which the hash has read by then, and the
      // last bytes, which it has not reached.
      {"rewritten in place", true},
      {"appended to", false},
  };
  // The rewrite, on a file of the program's content and size.
  const auto rewrite = [&](const fs::path& path, bool in_place) {
    std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
    if (in_place) {
      out.seekp(static_cast<std::streamoff>(salt_at));
      out << "pendrad-test NEW";
      out.seekp(static_cast<std::streamoff>(size - 16));
      out << "malicious tail";
    } else {
      out.seekp(0, std::ios::end);
      out << "malicious tail";
    }
  };
  StartDaemon({"monitor", 20, "max_hash_bytes = 4294967296\n"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = c.in_place ? "in-place" : "appended";
    MakeProgram(name, name);
    // The rewritten content is known to the back end before the daemon
    // can ask for it; it is made outside the watched mount.
    const fs::path expected = root_ / ("expected-" + name);
    std::ofstream(expected, std::ios::binary) << ReadText(ProgramPath(name));
    for (const fs::path& path : {fs::path(ProgramPath(name)), expected}) fs::resize_file(path, size);
    rewrite(expected, c.in_place);
    const std::string rewritten = Sha256OfFile(expected);
    server_->SetVerdictFor(rewritten, 2);
    const machine::Execution execution = machine::StartExecution(ProgramPath(name));
    ASSERT_TRUE(WaitForDaemonToOpen(ProgramPath(name))) << ReadText(Log());
    rewrite(ProgramPath(name), c.in_place);
    ASSERT_EQ(Sha256OfFile(ProgramPath(name)), rewritten);
    // The execution that was hashed runs the new bytes: they decide it.
    ExpectDenied(machine::FinishExecution(execution, 4 * kBoundMs));
    ExpectDenied(Execute(name));
    const std::string log = ReadText(Log());
    EXPECT_EQ(Count(log, "holding " + ProgramPath(name) + " ("), 1u) << log;
    EXPECT_EQ(Count(log, "holding " + ProgramPath(name) + " (" + HexText(rewritten) + ")"), 1u) << log;
    EXPECT_EQ(Submissions(rewritten), 1u);
  }
}

TEST_F(PendradTest, AFileRewrittenWhileItsExecutionIsHeldIsDecidedByItsNewContent) {
  const std::string before = MakeProgram("swapped", "harmless");
  const std::string after = ReadText("/bin/true") + "pendrad-test malicious, and longer";
  server_->SetVerdictFor(Sha256Of(after), 2);
  StartDaemon({"lockdown", 20, ""});
  const machine::Execution execution = machine::StartExecution(ProgramPath("swapped"));
  ASSERT_TRUE(WaitForLog("submitted " + ProgramPath("swapped"), 1)) << ReadText(Log());
  // The kernel keeps writers out only once the execution is let go.
  std::ofstream(ProgramPath("swapped"), std::ios::binary | std::ios::trunc) << after;
  server_->SetVerdictFor(before, 1);
  // The clean verdict is of bytes that are gone: the new ones decide.
  ExpectDenied(machine::FinishExecution(execution, kBoundMs));
  ExpectDenied(Execute("swapped"));
  const std::string log = ReadText(Log());
  EXPECT_EQ(Count(log, ProgramPath("swapped") + " was written while its execution was held; deciding it again"), 1u)
      << log;
  EXPECT_EQ(Submissions(Sha256Of(after)), 1u);
}

// The failure answers the daemon said it gave when it stopped.
int FailureAnswers(const std::string& log) {
  const std::string tail = " answered by the failure answer";
  const size_t end = log.find(tail);
  if (end == std::string::npos) return -1;
  const size_t start = log.rfind(' ', end - 1) + 1;
  return std::stoi(log.substr(start, end - start));
}

TEST_F(PendradTest, AFullQueueGetsTheFailureAnswerAtOnce) {
  const struct {
    bool fail_closed;
  } cases[] = {{true}, {false}};
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fail_closed ? "fail_closed" : "fail open");
    const std::string first = "first-" + std::to_string(++round);
    const std::string second = "second-" + std::to_string(round);
    const std::string third = "third-" + std::to_string(round);
    for (const std::string& name : {first, second, third}) MakeProgram(name, name);
    // The one worker hashes a GiB (a sparse tail after the program) while
    // the next two arrive; the queue holds one of them.
    fs::resize_file(ProgramPath(first), uint64_t{1} << 30);
    StartDaemon({"monitor", 1,
                 std::string("workers = 1\nqueue_size = 1\nmax_hash_bytes = 2147483648\nfail_closed = ") +
                     (c.fail_closed ? "true" : "false") + "\n"});
    const machine::Execution hashed = machine::StartExecution(ProgramPath(first));
    ASSERT_TRUE(WaitForDaemonToOpen(ProgramPath(first))) << ReadText(Log());
    const machine::Execution queued_or_not[] = {machine::StartExecution(ProgramPath(second)),
                                                machine::StartExecution(ProgramPath(third))};
    int denied = 0;
    for (const machine::Execution& execution : queued_or_not) {
      const machine::ExecutionResult result = machine::FinishExecution(execution, kBoundMs);
      EXPECT_TRUE(result.finished);
      if (result.exec_error == machine::PermissionDenied()) ++denied;
    }
    ExpectRan(machine::FinishExecution(hashed, kBoundMs));
    machine::Terminate(pid_);
    EXPECT_EQ(machine::WaitForExit(pid_, kBoundMs), 0);
    pid_ = -1;
    const int failure_answers = FailureAnswers(ReadText(Log()));
    EXPECT_GE(failure_answers, 1) << ReadText(Log());
    // Monitor mode lets the held ones run: only a failure answer denies.
    EXPECT_EQ(denied, c.fail_closed ? failure_answers : 0) << ReadText(Log());
  }
}

// The executions the daemon said it saw when it stopped.
int ExecutionsSeen(const std::string& log) {
  const std::string head = "stopping: ";
  const size_t at = log.find(head);
  return at == std::string::npos ? -1 : std::atoi(log.c_str() + at + head.size());
}

TEST_F(PendradTest, AProgramThatExecutesItselfInALoopWaitsOnOneEvaluation) {
  constexpr int kLoops = 200;
  const std::string program = ReadText(SELF_EXEC_PROGRAM);
  const struct {
    const char* name;
    const char* mode;
    int hold_seconds;
    bool clean_at_once;  // else no verdict for a while, then malicious
  } cases[] = {
      // The first execution is held until the clean verdict; the others
      // run on its cached allow.
      {"held, then clean", "lockdown", 20, true},
      // Each execution is held and let through at the end of its hold, on
      // the one capture; the verdict stops the loop where it is.
      {"no verdict in time, then malicious", "monitor", 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = c.clean_at_once ? "loop-clean" : "loop-malicious";
    const std::string content = program + "pendrad-test " + name;
    std::ofstream(ProgramPath(name), std::ios::binary) << content;
    fs::permissions(ProgramPath(name), fs::perms::owner_all);
    const std::string hash = Sha256Of(content);
    if (c.clean_at_once) server_->SetVerdictFor(hash, 1);
    StartDaemon({c.mode, c.hold_seconds, ""});
    const fs::path output = root_ / (name + ".out");
    const int pid = machine::Spawn({ProgramPath(name), std::to_string(kLoops)}, output.string());
    ASSERT_GT(pid, 0);
    if (!c.clean_at_once) {
      // Two executions let through: the loop goes on without a verdict.
      ASSERT_TRUE(WaitForLog("would deny", 2)) << ReadText(Log());
      server_->SetVerdictFor(hash, 2);
    }
    const int exit_code = machine::WaitForExit(pid, 4 * kBoundMs);
    if (exit_code < 0) machine::Kill(pid), machine::WaitForExit(pid, 5000);
    machine::Terminate(pid_);
    EXPECT_EQ(machine::WaitForExit(pid_, kBoundMs), 0) << ReadText(Log());
    pid_ = -1;
    const std::string log = ReadText(Log());
    const std::string said = ReadText(output);
    const size_t holds = Count(log, "holding " + ProgramPath(name));
    if (c.clean_at_once) {
      EXPECT_EQ(exit_code, 0) << said;
      EXPECT_EQ(holds, 1u) << log;
      EXPECT_EQ(ExecutionsSeen(log), kLoops + 1) << log;
    } else {
      EXPECT_EQ(exit_code, 3) << said;
      EXPECT_NE(said.find(": Operation not permitted"), std::string::npos) << said;
      // Every execution was held, and answered: the last one denied.
      EXPECT_GE(holds, 3u) << log;
      EXPECT_EQ(ExecutionsSeen(log), static_cast<int>(holds)) << log;
      EXPECT_EQ(Count(log, "\"decision\":\"deny\""), 1u) << log;
      EXPECT_EQ(Count(log, "would deny"), holds - 1) << log;
    }
    EXPECT_EQ(FailureAnswers(log), 0) << log;
    EXPECT_EQ(Count(log, "captured " + ProgramPath(name)), 1u) << log;
    EXPECT_EQ(Submissions(hash), 1u);
  }
}

TEST_F(PendradTest, ASlowBackEndDoesNotStretchAHold) {
  MakeProgram("patient", "patient");
  // Long enough for the submission to be made and the checks to begin.
  StartDaemon({"lockdown", 3, ""});
  const machine::Execution execution = machine::StartExecution(ProgramPath("patient"));
  ASSERT_TRUE(WaitForLog("submitted " + ProgramPath("patient"), 1)) << ReadText(Log());
  // Every later check of the held file waits far longer than its hold.
  server_->InjectFault({zel::tools::FaultKind::delay, std::chrono::milliseconds(8000), 100});
  const machine::ExecutionResult result = machine::FinishExecution(execution, 6000);
  ExpectDenied(result);

}

TEST_F(PendradTest, ACaptureAfterItsExecutionWasAnsweredReadsItsOwnFile) {
  // The first file's check outlasts its hold: its execution is answered and
  // its event's descriptor closed while its capture still waits; the next
  // event may get the same descriptor number.
  const std::string large = MakeProgram("large", std::string(100000, 'L'));
  MakeProgram("small", "small");
  server_->InjectFault({zel::tools::FaultKind::delay, std::chrono::milliseconds(3000), 1});
  StartDaemon({"monitor", 1, "workers = 2\n"});
  ExpectRan(Execute("large"));
  const machine::Execution small = machine::StartExecution(ProgramPath("small"));
  // The submitter uploads after the daemon handed it the request.
  ASSERT_TRUE(WaitForSubmission(large)) << ReadText(Log());
  const auto record = server_->Lookup(large);
  ASSERT_TRUE(record && record->last_submission);
  EXPECT_EQ(record->last_submission->content_size, fs::file_size(ProgramPath("large")));
  ExpectRan(machine::FinishExecution(small, kBoundMs));
}

TEST_F(PendradTest, AProgramThatNeedsNoCaptureRunsWhileACaptureWaitsForTheBackEnd) {
  MakeProgram("unknown", "unknown");
  MakeProgram("trusted", "trusted");
  // The first file's check takes far longer than the second one may wait.
  server_->InjectFault({zel::tools::FaultKind::delay, std::chrono::milliseconds(4000), 1});
  StartDaemon({"monitor", 20, "workers = 1\nallow_paths = [\"" + ProgramPath("trusted") + "\"]\n"});
  const machine::Execution unknown = machine::StartExecution(ProgramPath("unknown"));
  ASSERT_TRUE(WaitForLog("holding " + ProgramPath("unknown"), 1)) << ReadText(Log());
  ExpectRan(machine::FinishExecution(machine::StartExecution(ProgramPath("trusted")), 1500));
  machine::FinishExecution(unknown, 1);  // not waited for
}

TEST_F(PendradTest, APushCycleBringsAVerdictThatCameAfterTheHold) {
  const std::string hash = MakeProgram("late", "late");
  StartDaemon({"monitor", 1, "push_interval = 1\n"});
  ExpectRan(Execute("late"));  // no verdict within its hold
  server_->SetVerdictFor(hash, 2);
  // The next push checks the entry and learns the verdict; the line comes
  // once it is saved.
  ASSERT_TRUE(WaitForLog("verdict " + HexText(hash) + ": 2", 1)) << ReadText(Log());
  ExpectDenied(Execute("late"));
  EXPECT_EQ(Count(ReadText(Log()), "holding " + ProgramPath("late")), 1u) << ReadText(Log());
}

TEST_F(PendradTest, AWholeFilesystemCanBeWatched) {
  const std::string hash = MakeProgram("dropper", "filesystem");
  server_->SetVerdictFor(hash, 2);
  DaemonSettings settings{"monitor", 20, ""};
  settings.whole_filesystem = true;
  StartDaemon(settings);
  ExpectDenied(Execute("dropper"));
}

TEST_F(PendradTest, TheDeniedHashRuleDeniesWithoutAQuery) {
  const std::string hash = MakeProgram("banned", "banned");
  const std::string hex = HexText(hash);
  MakeProgram("trusted", "trusted");
  StartDaemon({"lockdown", 20, "deny_hashes = [\"" + hex + "\"]\nallow_paths = [\"" + ProgramPath("trusted") + "\"]\n"});
  ExpectDenied(Execute("banned"));
  ExpectRan(Execute("trusted"));
  EXPECT_EQ(Queries(hash), 0u);
  EXPECT_EQ(Count(ReadText(Log()), "captured"), 0u);
}

TEST_F(PendradTest, AnUnchangedPackageFileRunsWithoutCaptureAndAChangedOneIsCapturedUnderItsPackage) {
  const std::string trusted = MakeProgram("packaged", "as installed");
  const std::string tampered = MakeProgram("patched", "tampered");
  const std::string as_installed = ReadText("/bin/true") + "pendrad-test as shipped";
  DaemonSettings settings{"lockdown", 20, ""};
  settings.dpkg_admin_folder = PackageDatabase(
      "coreutils-test", {{"packaged", ReadText(ProgramPath("packaged"))}, {"patched", as_installed}});
  server_->SetVerdictFor(tampered, 1);
  StartDaemon(settings);
  EXPECT_TRUE(WaitForLog("trusted packages: 1 packages, 2 files", 1)) << ReadText(Log());
  ExpectRan(Execute("packaged"));
  ExpectRan(Execute("packaged"));  // and again, from the cache
  EXPECT_EQ(Queries(trusted), 0u);
  ExpectRan(Execute("patched"));  // captured; the back end says clean
  const std::string log = ReadText(Log());
  EXPECT_EQ(Count(log, "captured " + ProgramPath("packaged")), 0u) << log;
  EXPECT_EQ(Count(log, "captured " + ProgramPath("patched") + " (" + HexText(tampered) + "), signer coreutils-test"),
            1u)
      << log;
  EXPECT_EQ(Submissions(tampered), 1u);
  // The module has an entry for the changed file only, under its package.
  std::string output;
  EXPECT_EQ(Pendractl({"--json", "find", HexText(tampered)}, &output), 0) << output;
  EXPECT_NE(output.find("\"signer\":\"coreutils-test\""), std::string::npos) << output;
  EXPECT_EQ(Pendractl({"find", HexText(trusted)}, &output), 4) << output;
}

TEST_F(PendradTest, APackageUpgradeIsTrustedAtOnceAndADatabaseThatCannotBeReadKeepsTheTrust) {
  MakeProgram("upgraded", "version 1");
  MakeProgram("steady", "steady");
  DaemonSettings settings{"lockdown", 20, "cache_entries = 0\n"};
  settings.dpkg_admin_folder = PackageDatabase(
      "tools", {{"upgraded", ReadText(ProgramPath("upgraded"))}, {"steady", ReadText(ProgramPath("steady"))}});
  StartDaemon(settings);
  ExpectRan(Execute("upgraded"));
  // As dpkg upgrades: the new file renamed over the old one, and the new
  // digests renamed into the info folder.
  const std::string version2 = ReadText("/bin/true") + "pendrad-test version 2";
  std::ofstream(ProgramPath("upgraded") + ".dpkg-new", std::ios::binary) << version2;
  fs::permissions(ProgramPath("upgraded") + ".dpkg-new", fs::perms::owner_all);
  fs::rename(ProgramPath("upgraded") + ".dpkg-new", ProgramPath("upgraded"));
  const fs::path info = root_ / "dpkg" / "info";
  std::ofstream(info / "tools.md5sums.dpkg-new")
      << Md5HexOf(version2) << "  " << ProgramPath("upgraded").substr(1) << "\n"
      << Md5HexOf(ReadText(ProgramPath("steady"))) << "  " << ProgramPath("steady").substr(1) << "\n";
  fs::rename(info / "tools.md5sums.dpkg-new", info / "tools.md5sums");
  ExpectRan(Execute("upgraded"));
  // The database goes away: the packages read before stay trusted.
  fs::rename(info, root_ / "dpkg" / "info.gone");
  ASSERT_TRUE(WaitForLog("cannot read the dpkg database " + info.string() +
                             ": No such file or directory; keeping the trusted packages read before",
                         1))
      << ReadText(Log());
  ExpectRan(Execute("steady"));
  ExpectRan(Execute("upgraded"));
  EXPECT_EQ(Count(ReadText(Log()), "captured"), 0u) << ReadText(Log());
}

TEST_F(PendradTest, AStoredVerdictOutlivesTheEntryTheBackEndAndARestart) {
  const std::string malicious = MakeProgram("dropper", "kept malicious");
  const std::string clean = MakeProgram("editor", "kept clean");
  server_->SetVerdictFor(malicious, 2);
  server_->SetVerdictFor(clean, 1);
  // No cache: every execution meets the verdict store. A hold would end in
  // a denial: the clean file must not meet one.
  const DaemonSettings settings{"lockdown", 3, "cache_entries = 0\n"};
  StartDaemon(settings);
  ExpectDenied(Execute("dropper"));
  ExpectRan(Execute("editor"));
  ASSERT_TRUE(WaitForLog("verdict " + HexText(clean) + ": 1", 1)) << ReadText(Log());
  // The module forgets them, and nobody answers for the back end any more.
  std::string output;
  for (const std::string& hash : {malicious, clean}) {
    EXPECT_EQ(Pendractl({"remove", HexText(hash)}, &output), 0) << output;
    EXPECT_EQ(Pendractl({"find", HexText(hash)}, &output), 4) << output;
  }
  server_->Stop();
  for (int start = 0; start < 2; ++start) {
    SCOPED_TRACE(start == 0 ? "the same daemon" : "after a restart");
    if (start == 1) {
      StopDaemon();
      StartDaemon(settings);
    }
    ExpectDenied(Execute("dropper"));
    ExpectRan(Execute("editor"));
    const std::string log = ReadText(Log());
    EXPECT_EQ(Count(log, "holding "), start == 0 ? 2u : 0u) << log;
    EXPECT_NE(log.find("\"path\":\"" + ProgramPath("dropper") + "\",\"hash\":\"" + HexText(malicious) +
                       "\",\"decision\":\"deny\",\"reason\":\"stored verdict 2\""),
              std::string::npos)
        << log;
  }
}

TEST_F(PendradTest, AnOldStoredVerdictIsAskedForAgainWithoutHoldingTheExecution) {
  const struct {
    const char* name;
    int first;
    int later;
    std::string extra;
  } cases[] = {
      {"a denial turns clean", 2, 1, "cache_entries = 0\n"},
      // A cached allow lasts verdict_refresh too, or a file run all the
      // time would never meet its new verdict.
      {"an allow turns malicious, with the cache", 1, 2, ""},
  };
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = "reformed-" + std::to_string(++round);
    const std::string hash = MakeProgram(name, name);
    server_->SetVerdictFor(hash, c.first);
    StartDaemon({"lockdown", 20, c.extra + "verdict_refresh = 1\n"});
    const machine::ExecutionResult first = Execute(name);
    EXPECT_EQ(first.exec_error, c.first == 1 ? 0 : machine::PermissionDenied());
    // The back end changes its mind. The stored verdict answers at once
    // while it is asked again (after a second), until the new one is kept.
    server_->SetVerdictFor(hash, c.later);
    const std::string learnt = "verdict " + HexText(hash) + ": " + std::to_string(c.later);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBoundMs);
    while (Count(ReadText(Log()), learnt) == 0 && std::chrono::steady_clock::now() < until) {
      ASSERT_TRUE(Execute(name).finished);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(WaitForLog(learnt, 1)) << ReadText(Log());
    const machine::ExecutionResult later = Execute(name);
    EXPECT_EQ(later.exec_error, c.later == 1 ? 0 : machine::PermissionDenied());
    const std::string log = ReadText(Log());
    EXPECT_EQ(Count(log, "holding " + ProgramPath(name)), 1u) << log;
    EXPECT_GE(Count(log, "asking again for the verdict of " + ProgramPath(name)), 1u) << log;
    StopDaemon();
  }
}

TEST_F(PendradTest, ATimedOutAnalysisGetsTheModesAnswer) {
  const struct {
    const char* mode;
    bool runs;
  } cases[] = {{"monitor", true}, {"lockdown", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    const std::string name = std::string("abandoned-") + c.mode;
    const std::string hash = MakeProgram(name, name);
    // The module times an analysis out at its first check after the
    // time-out: with 0 minutes, at once. The hold (20 s) outlasts the bound
    // of an execution, so the answer is the time-out's.
    fs::create_directories(root_ / "data");
    std::ofstream(root_ / "data" / "settings.json") << "{\"korvodef://config/Pendra/TimeoutMinutes\": 0}\n";
    StartDaemon({c.mode, 20, ""});
    for (int again = 0; again < 2; ++again) {
      const machine::ExecutionResult result = Execute(name);
      if (c.runs) {
        ExpectRan(result);
      } else {
        ExpectDenied(result);
      }
    }
    // Each line is written after its answer.
    EXPECT_TRUE(WaitForLog("its analysis timed out", 2));
    const std::string log = ReadText(Log());
    EXPECT_EQ(Count(log, "timed out " + HexText(hash)), 1u) << log;
    EXPECT_EQ(Count(log, "holding " + ProgramPath(name)), 1u) << log;
    EXPECT_EQ(Count(log, "its analysis timed out"), 2u) << log;
    EXPECT_EQ(Count(log, "would deny"), c.runs ? 2u : 0u) << log;
    // The time-out is kept: after a restart it is no verdict 0 either.
    StopDaemon();
    StartDaemon({c.mode, 20, ""});
    const machine::ExecutionResult after = Execute(name);
    EXPECT_EQ(after.exec_error, c.runs ? 0 : machine::PermissionDenied());
    EXPECT_TRUE(WaitForLog("its analysis timed out", 1));
    const std::string restarted = ReadText(Log());
    EXPECT_EQ(Count(restarted, "holding "), 0u) << restarted;
    EXPECT_EQ(Count(restarted, "its analysis timed out"), 1u) << restarted;
    StopDaemon();
  }
}

TEST_F(PendradTest, SighupPutsTheNewConfigurationInForceAndABadOneChangesNothing) {
  for (const char* name : {"before", "after", "kept", "ruled"}) MakeProgram(name, name);
  DaemonSettings settings{"monitor", 1, "allow_paths = [\"" + ProgramPath("ruled") + "\"]\n"};
  StartDaemon(settings);
  ExpectRan(Execute("before"));  // no verdict in time: monitor lets it run
  ExpectRan(Execute("ruled"));   // allowed by its path, and cached
  // Lockdown, without the rule.
  settings.mode = "lockdown";
  settings.extra = "workers = 2\n";
  WriteConfig(ConfigText(settings));
  machine::Hangup(pid_);
  ASSERT_TRUE(WaitForLog("pendrad: reloaded ", 1)) << ReadText(Log());
  EXPECT_EQ(Count(ReadText(Log()), "reload: workers changed; it takes effect when pendrad starts again"), 1u)
      << ReadText(Log());
  ExpectDenied(Execute("after"));
  ExpectDenied(Execute("ruled"));  // its cached allow went with the rule
  // A bad value and then a file that cannot be read: lockdown stays.
  const struct {
    std::string text;  // none: no file at all
    std::string says;
  } bad[] = {
      {ConfigText(settings) + "mode = \"enforce\"\n", ": line "},
      {ConfigText({"permissive", 1, ""}), ": mode: must be \"monitor\" or \"lockdown\", not \"permissive\""},
      {"", "cannot read " + (root_ / "pendrad.conf").string() + ": No such file or directory"},
  };
  size_t refused = 0;
  for (const auto& b : bad) {
    SCOPED_TRACE(b.says);
    if (b.text.empty()) {
      fs::remove(root_ / "pendrad.conf");
    } else {
      WriteConfig(b.text);
    }
    machine::Hangup(pid_);
    ASSERT_TRUE(WaitForLog("; keeping the running configuration", ++refused)) << ReadText(Log());
    EXPECT_NE(ReadText(Log()).find(b.says), std::string::npos) << ReadText(Log());
    ExpectDenied(Execute("kept"));
  }
  EXPECT_EQ(Count(ReadText(Log()), "pendrad: reloaded "), 1u);
}

TEST_F(PendradTest, AVerdictStoreThatCannotBeUsedStopsTheStartWithItsReason) {
  std::ofstream(root_ / "a-file") << "not a folder";
  fs::create_directories(root_ / "garbage");
  std::ofstream(root_ / "garbage" / "verdicts.sqlite") << std::string(4096, 'g');
  const struct {
    std::string folder;
    std::string says;
  } cases[] = {
      {(root_ / "a-file" / "state").string(),
       "pendrad: cannot create the state folder " + (root_ / "a-file" / "state").string() + ": Not a directory"},
      {(root_ / "garbage").string(), "pendrad: cannot use " + (root_ / "garbage" / "verdicts.sqlite").string() +
                                         ": file is not a database"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    DaemonSettings settings;
    settings.state_folder = c.folder;
    WriteConfig(ConfigText(settings));
    ++starts_;
    pid_ = machine::Spawn({PENDRAD_PATH, "--config", (root_ / "pendrad.conf").string()}, Log().string());
    EXPECT_EQ(machine::WaitForExit(pid_, kBoundMs), 1) << ReadText(Log());
    pid_ = -1;
    EXPECT_NE(ReadText(Log()).find(c.says), std::string::npos) << ReadText(Log());
  }
}

// What the program says about its configuration, run as an administrator
// runs it.
class PendradProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device random;
    root_ = fs::temp_directory_path() / ("pendrad-program-test-" + std::to_string(random()));
    fs::create_directories(root_);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  // The exit code, and the output in `output`.
  int Run(const std::vector<std::string>& arguments, std::string* output) {
    std::vector<std::string> argv = {PENDRAD_PATH};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const fs::path log = root_ / ("run-" + std::to_string(++runs_) + ".log");
    const int pid = machine::Spawn(argv, log.string());
    const int code = machine::WaitForExit(pid, kBoundMs);
    if (code < 0) machine::Kill(pid), machine::WaitForExit(pid, 5000);
    *output = ReadText(log);
    return code;
  }

  fs::path root_;
  int runs_ = 0;
};

TEST_F(PendradProgramTest, ABadConfigurationIsRefusedAtStartWithTheKeyAndTheReason) {
  const struct {
    const char* text;
    const char* says;
  } cases[] = {
      {"mode = \"enforce\"\n", ": mode: must be \"monitor\" or \"lockdown\", not \"enforce\""},
      {"max_hash_bytes = 0\n", ": max_hash_bytes: must be from 1 to "},
      {"workers = 1000\n", ": workers: must be from 1 to 256, not 1000"},
      {"watch_mount = [\"/\"]\n", ": watch_mount: unknown key"},
      {"hold_seconds = [\n", ": line "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const fs::path config = root_ / "pendrad.conf";
    std::ofstream(config) << c.text;
    for (const char* option : {"--check-config", "--config"}) {
      std::string output;
      EXPECT_EQ(Run({option, config.string()}, &output), 2) << output;
      EXPECT_NE(output.find("pendrad: " + config.string() + c.says), std::string::npos) << output;
    }
  }
  std::string output;
  EXPECT_EQ(Run({"--config", (root_ / "missing.conf").string()}, &output), 2);
  EXPECT_NE(output.find("pendrad: cannot read " + (root_ / "missing.conf").string() + ": No such file or directory"),
            std::string::npos)
      << output;
}

TEST_F(PendradProgramTest, AGoodConfigurationIsSaidToBeValid) {
  const fs::path config = root_ / "pendrad.conf";
  std::ofstream(config) << "mode = \"lockdown\"\nwatch_mounts = [\"/srv\"]\n";
  std::string output;
  EXPECT_EQ(Run({"--check-config", config.string()}, &output), 0);
  EXPECT_EQ(output, "pendrad: " + config.string() + " is valid\n");
}

TEST_F(PendradProgramTest, AStartWithoutWhatFanotifyNeedsSaysWhatIsMissing) {
  if (!machine::IsRoot()) GTEST_SKIP() << "the capability can be taken away only from root";
  const std::string state = (root_ / "state").string();
  const struct {
    std::vector<std::string> prefix;
    std::string watch;
    std::string state_folder;
    std::string says;
  } cases[] = {
      // Without CAP_SYS_ADMIN in its bounding set, root's program lacks it.
      {{"/usr/bin/setpriv", "--bounding-set", "-sys_admin", "--inh-caps", "-sys_admin"}, "/", state,
       "pendrad: fanotify needs CAP_SYS_ADMIN: Operation not permitted"},
      {{}, (root_ / "no-such-mount").string(), state,
       "pendrad: cannot watch " + (root_ / "no-such-mount").string() + ": No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.says);
    const fs::path config = root_ / "pendrad.conf";
    std::ofstream(config) << "watch_mounts = [\"" << c.watch << "\"]\ndata_folder = \"" << (root_ / "data").string()
                          << "\"\nstate_folder = \"" << c.state_folder << "\"\ndpkg_admin_folder = \"\"\n";
    std::vector<std::string> argv = c.prefix;
    argv.insert(argv.end(), {PENDRAD_PATH, "--config", config.string()});
    const fs::path log = root_ / ("start-" + std::to_string(++runs_) + ".log");
    const int pid = machine::Spawn(argv, log.string());
    const int code = machine::WaitForExit(pid, kBoundMs);
    if (code < 0) machine::Kill(pid), machine::WaitForExit(pid, 5000);
    EXPECT_EQ(code, 1);
    EXPECT_NE(ReadText(log).find(c.says), std::string::npos) << ReadText(log);
  }
}

}  // namespace
}  // namespace pendrad
