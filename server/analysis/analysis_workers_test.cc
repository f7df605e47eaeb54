// Samples analysed in pendra-server's own worker processes: what a worker
// that breaks its memory limit, dies by a signal mid-sample or stops
// answering gives, and that the next sample gets its real result from a
// fresh worker.
#include "server/analysis/analysis_workers.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>

#include <gtest/gtest.h>

#include "framework/utils/platform/run_program.h"
#include "server/analysis/analysis_rules_test.h"
#include "server/platform/worker_process.h"
#include "server/temporary_folder_test.h"
#include "testing/wait_for.h"
#include "zel/exceptions/error.h"

namespace pendra::server {
namespace {

using testing::TemporaryFolder;

// Each test has its own folder of rules and its own settings. Other rules or limits must be in
// place before MakeWorkers is called, since the workers compile the rules as they start and get
// the settings as they stand then; a later change to the rules needs Reload.
class AnalysisWorkersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::WriteYaraRules(folder.path() / "yara");
    testing::WriteClamavSignatures(folder.path() / "clamav");
    std::filesystem::create_directories(folder.path() / "clamav-tmp");
    settings.yara_rules = (folder.path() / "yara").string();
    settings.clamav_databases = (folder.path() / "clamav").string();
    settings.clamav_temporary_folder = (folder.path() / "clamav-tmp").string();
    settings.time_limit_ms = 30000;
    settings.max_sample_bytes = 8u << 20;
  }

  // The constructor returns only when the workers are ready, so worker_ids() can be read at once.
  // With the default count of one, worker_ids().at(0) is the process the next Scan has to use.
  std::unique_ptr<AnalysisWorkers> MakeWorkers(size_t count = 1) {
    return std::make_unique<AnalysisWorkers>(PENDRA_SERVER_PATH, settings, count);
  }

  std::string Sample(const std::string& name, const std::string& content) {
    const std::filesystem::path path = folder.path() / name;
    testing::WriteTextFile(path, content);
    return path.string();
  }

  // The sample every test ends with: a worker that went wrong before must
  // not have left its mark on it.
  void ExpectTheNextSampleGetsItsRealResult(AnalysisWorkers& workers) {
    // The content carries the marks of both analyzers, so each has to have run. The indexes below
    // rely on yara coming before clamav.
    const std::vector<AnalysisRecord> records =
        workers.Scan(Sample("next", std::string("next ") + testing::kYaraMaliciousMark + testing::kClamavMark));
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].analyzer, "yara");
    EXPECT_EQ(records[0].outcome, AnalysisOutcome::match) << records[0].detail;
    EXPECT_EQ(records[0].match, "PendraTestMalicious");
    EXPECT_EQ(records[1].analyzer, "clamav");
    EXPECT_EQ(records[1].outcome, AnalysisOutcome::match) << records[1].detail;
  }

  TemporaryFolder folder;
  AnalysisWorkerSettings settings;
};

// The state letter of /proc/PID/stat: 'R' while it computes.
char ProcessState(int64_t id) {
  std::ifstream stat("/proc/" + std::to_string(id) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The program's name stands in parentheses and may itself hold spaces or ')', so the last ')' is
  // the one to find. In "12 (x) R 1" it is at index 5 and the state at index 7. A process that is
  // gone has no such file: the text is empty and the answer is '?'.
  const size_t end = text.rfind(')');
  return end == std::string::npos || end + 2 >= text.size() ? '?' : text[end + 2];
}

// The greedy rule is written before the workers start, so they compile it with the others. The
// sample, 4 MiB, is under max_sample_bytes (8 MiB), so it is the scan's memory use that meets a
// limit, not the sample's size.
TEST_F(AnalysisWorkersTest, ASampleOverTheMemoryLimitFailsAndTheNextGetsItsResultFromAFreshWorker) {
  testing::WriteGreedyYaraRule(folder.path() / "yara");
  testing::LetWorkerAllocationsFailUnderSanitizers();
  settings.memory_limit_bytes = 64u << 20;
  std::unique_ptr<AnalysisWorkers> workers = MakeWorkers();
  const std::vector<int64_t> before = workers->worker_ids();

  const std::vector<AnalysisRecord> records = workers->Scan(Sample("zeros", std::string(4u << 20, '\0')));
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records[0].analyzer, "yara");
  EXPECT_EQ(records[0].outcome, AnalysisOutcome::failed);
  EXPECT_EQ(records[0].detail.rfind(kMemoryLimitDetail, 0), 0u) << records[0].detail;
  EXPECT_NE(workers->worker_ids(), before);
  ExpectTheNextSampleGetsItsRealResult(*workers);
}

TEST_F(AnalysisWorkersTest, AWorkerKilledMidSampleFailsThatSampleAndTheNextGetsItsResult) {
  std::unique_ptr<AnalysisWorkers> workers = MakeWorkers();
  const int64_t worker = workers->worker_ids().at(0);
  const std::string slow = Sample("slow", std::string(testing::kYaraSlowStart) + std::string(64 << 10, 's'));
  // Scan blocks until the sample is done, so it runs on its own thread while the test acts on the
  // worker. Without std::launch::async the call might be deferred to get(), and the wait below
  // would never see the worker compute.
  std::future<std::vector<AnalysisRecord>> scan = std::async(std::launch::async, [&] { return workers->Scan(slow); });
  // The kill must land while the sample is being scanned. A worker killed before that would just
  // be replaced, and the sample would get its real result.
  ASSERT_TRUE(zel::testing::WaitFor([&] { return ProcessState(worker) == 'R'; }));
  ASSERT_TRUE(platform::KillWorkerById(worker));

  const std::vector<AnalysisRecord> records = scan.get();
  ASSERT_EQ(records.size(), 2u);
  const std::string ended = "worker ended by signal " + std::to_string(platform::KillSignalNumber());
  EXPECT_EQ(records[0].analyzer, "yara");
  EXPECT_EQ(records[0].outcome, AnalysisOutcome::failed);
  EXPECT_EQ(records[0].detail, ended);
  EXPECT_EQ(records[1].analyzer, "clamav");
  EXPECT_EQ(records[1].outcome, AnalysisOutcome::failed);
  // YARA runs first, so clamav never had its turn: its record repeats the cause and names the
  // analyzer the worker died on, as in "not analysed: worker ended by signal 9 on yara".
  EXPECT_EQ(records[1].detail, "not analysed: " + ended + " on yara");
  ExpectTheNextSampleGetsItsRealResult(*workers);
}

// A service's stop reaches every process of it; the workers leave their
// ending to the server, so the sample in hand gets its real result.
TEST_F(AnalysisWorkersTest, AStopSentToAWorkerDoesNotCutItsSampleShort) {
  // One second, so that the slow sample ends by YARA's own limit; that timeout is the real result,
  // which the signals must not replace.
  settings.time_limit_ms = 1000;
  std::unique_ptr<AnalysisWorkers> workers = MakeWorkers();
  const int64_t worker = workers->worker_ids().at(0);
  const std::string slow = Sample("slow", std::string(testing::kYaraSlowStart) + std::string(64 << 10, 's'));
  std::future<std::vector<AnalysisRecord>> scan = std::async(std::launch::async, [&] { return workers->Scan(slow); });
  ASSERT_TRUE(zel::testing::WaitFor([&] { return ProcessState(worker) == 'R'; }));
  for (const char* signal : {"-TERM", "-INT", "-HUP"}) {
    EXPECT_EQ(zel::platform::RunProgram({"/bin/kill", signal, std::to_string(worker)}).exit_code, 0) << signal;
  }
  const std::vector<AnalysisRecord> records = scan.get();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].outcome, AnalysisOutcome::timed_out);
  EXPECT_EQ(records[0].detail, "the YARA scan took over 1 s");
  EXPECT_EQ(records[1].outcome, AnalysisOutcome::no_match) << records[1].detail;
  // The same process id as before shows that neither the signals nor the timeout made the worker
  // be replaced.
  EXPECT_EQ(workers->worker_ids(), std::vector<int64_t>{worker});
}

TEST_F(AnalysisWorkersTest, AWorkerThatStopsAnsweringIsKilledPastTheTimeLimit) {
  settings.time_limit_ms = 1000;  // the worker is given 1 s and the grace
  std::unique_ptr<AnalysisWorkers> workers = MakeWorkers();
  const int64_t worker = workers->worker_ids().at(0);
  // A frozen process still exists but cannot answer, not even to report its own timeout, so the
  // scan can only be ended from outside the worker.
  ASSERT_TRUE(platform::FreezeWorkerById(worker));

  const std::vector<AnalysisRecord> records = workers->Scan(Sample("plain", "a plain file"));
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].outcome, AnalysisOutcome::timed_out);
  // These words tell a worker killed from outside apart from an engine that reached its limit and
  // answered "the YARA scan took over 1 s".
  EXPECT_NE(records[0].detail.find("was stopped"), std::string::npos) << records[0].detail;
  EXPECT_EQ(records[1].outcome, AnalysisOutcome::failed);
  // A killed child keeps its /proc entry until its parent collects it, so this also checks that
  // the process was collected before Scan returned.
  EXPECT_FALSE(std::filesystem::exists("/proc/" + std::to_string(worker)));
  ExpectTheNextSampleGetsItsRealResult(*workers);
}

TEST_F(AnalysisWorkersTest, AWorkerThatDiedBetweenSamplesIsReplacedBeforeTheNext) {
  std::unique_ptr<AnalysisWorkers> workers = MakeWorkers();
  const int64_t worker = workers->worker_ids().at(0);
  ASSERT_TRUE(platform::KillWorkerById(worker));
  // 'Z' means dead but not yet collected by the parent, so it is left to the next Scan to find out
  // that its worker is gone.
  ASSERT_TRUE(zel::testing::WaitFor([&] { return ProcessState(worker) == 'Z'; }));
  ExpectTheNextSampleGetsItsRealResult(*workers);
}

TEST_F(AnalysisWorkersTest, RulesThatDoNotCompileStopTheStartAndAReloadKeepsTheWorkersInUse) {
  std::unique_ptr<AnalysisWorkers> workers = MakeWorkers(2);
  testing::WriteTextFile(folder.path() / "yara" / "broken.yar", "rule Broken {\n  condition: nonsense(\n}\n");
  try {
    workers->Reload();
    ADD_FAILURE() << "a reload onto a broken rule passed";
  } catch (const zel::exceptions::error& e) {
    EXPECT_NE(std::string(e.what()).find("broken.yar:"), std::string::npos) << e.what();
  }
  ExpectTheNextSampleGetsItsRealResult(*workers);
  EXPECT_THROW(MakeWorkers(), zel::exceptions::error);

  // A rule added and reloaded reaches every worker.
  std::filesystem::remove(folder.path() / "yara" / "broken.yar");
  testing::WriteTextFile(folder.path() / "yara" / "new.yar",
                         "rule PendraTestNew { strings: $m = \"pendra-new-mark\" condition: $m }\n");
  workers->Reload();
  const std::string sample = Sample("new", "pendra-new-mark");
  const auto scan = [&] { return workers->Scan(sample); };
  // Two scans at once, so that both workers can be drawn on; one still on the old rules would give
  // no match here.
  std::future<std::vector<AnalysisRecord>> first = std::async(std::launch::async, scan);
  std::future<std::vector<AnalysisRecord>> second = std::async(std::launch::async, scan);
  // Futures cannot be copied into a list, so the loop goes over pointers to them.
  for (std::future<std::vector<AnalysisRecord>>* scan : {&first, &second}) {
    const std::vector<AnalysisRecord> records = scan->get();
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records[0].match, "PendraTestNew");
  }
}

TEST(AnalysisWorkerArgumentsTest, SettingsSurviveTheCommandLineAndBadArgumentsAreRefused) {
  AnalysisWorkerSettings settings;
  settings.yara_rules = "/rules with space";
  settings.clamav_databases = "";
  settings.clamav_temporary_folder = "/tmp/x";
  settings.time_limit_ms = 1234;
  settings.max_sample_bytes = 99;
  // 5 << 32 is 21474836480, whose low 32 bits are all zero: a value cut to 32 bits on the way
  // would come back as 0.
  settings.memory_limit_bytes = uint64_t{5} << 32;
  const AnalysisWorkerSettings parsed = ParseAnalysisWorkerArguments(AnalysisWorkerArguments(settings));
  EXPECT_EQ(parsed.yara_rules, settings.yara_rules);
  EXPECT_EQ(parsed.clamav_databases, settings.clamav_databases);
  EXPECT_EQ(parsed.clamav_temporary_folder, settings.clamav_temporary_folder);
  EXPECT_EQ(parsed.time_limit_ms, settings.time_limit_ms);
  EXPECT_EQ(parsed.max_sample_bytes, settings.max_sample_bytes);
  EXPECT_EQ(parsed.memory_limit_bytes, settings.memory_limit_bytes);
  // The empty database folder leaves clamav out, so only yara is named.
  EXPECT_EQ(AnalyzerNames(parsed), std::vector<std::string>{"yara"});
  // In turn: a negative number, an option without its value, an unknown option, and digits
  // followed by another character.
  for (const std::vector<std::string>& bad : std::vector<std::vector<std::string>>{
           {"--time-limit-ms", "-1"}, {"--time-limit-ms"}, {"--unknown", "1"}, {"--memory-limit-bytes", "12x"}}) {
    EXPECT_THROW(ParseAnalysisWorkerArguments(bad), std::invalid_argument) << bad[0];
  }
}

}  // namespace
}  // namespace pendra::server
