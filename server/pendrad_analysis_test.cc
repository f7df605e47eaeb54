// Both paths with pendrad in front: a program on a watched tmpfs is held by
// pendrad, captured, uploaded by the real zelSender to pendra-server and
// analysed. One that matches an operator's YARA rule is found malicious
// without anyone deciding and its execution is denied; one that matches
// nothing waits until an analyst sets Clean in the console, in a real
// browser, and then runs. pendrad runs as a process of its own on a tmpfs
// this test mounted in its private mount namespace; pendra-server runs in
// this process on SQLite.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "pendrad/platform/test_machine.h"
#include "pendrad/daemon_test_support.h"
#include "server/analysis/analysis_rules_test.h"
#include "server/analysis/analysis_service.h"
#include "server/analysis/yara_analyzer.h"
#include "server/console/password_hash.h"
#include "server/console_in_browser_test.h"
#include "server/protocol/hex_text.h"
#include "server/protocol/pendra_server.h"
#include "server/samples/sample_store.h"
#include "server/sha256_test.h"
#include "server/store/sqlite_store.h"
#include "testing/wait_for.h"

namespace pendra::server {
namespace {

namespace fs = std::filesystem;
namespace machine = pendrad::platform::test;

// Before main, while this is the only thread: the mount stays in this
// process's own namespace.
const std::string kNoNamespace =
    pendrad::testing::EnterOwnMountNamespace("pendrad watches real mounts with fanotify and needs root");

using pendrad::testing::ReadText;

uint64_t NowMs() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count());
}

// A watched tmpfs, pendra-server with its analysis (the operator's YARA
// rules) in this process on SQLite, and pendrad started by the case.
class PendradAnalysisTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!kNoNamespace.empty()) GTEST_SKIP() << kNoNamespace;
    std::random_device random;
    root = fs::temp_directory_path() /
           ("pendra-server-pendrad-" + std::to_string(random()) + std::to_string(random()));
    fs::create_directories(root / "watched");
    std::string error;
    ASSERT_TRUE(machine::MountTmpfs((root / "watched").string(), &error)) << error;
    mounted = true;
  }

  void TearDown() override {
    if (pid > 0) {
      machine::Kill(pid);
      machine::WaitForExit(pid, 5000);
    }
    if (server) server->Stop();
    analysis.reset();
    server.reset();
    samples.reset();
    store.reset();
    if (mounted) machine::Unmount((root / "watched").string());
    std::error_code ignored;
    if (!root.empty()) fs::remove_all(root, ignored);
  }

  void StartServer(bool console) {
    testing::WriteYaraRules(root / "rules");
    store = std::make_unique<SqliteStore>((root / "pendra.db").string());
    samples = std::make_unique<SampleStore>((root / "samples").string(), 32u << 20, 1u << 30);
    ServerOptions options;
    options.console = console;
    options.on_received = [this](const std::string& hash) { analysis->Enqueue(hash); };
    server = std::make_unique<PendraServer>(options, *store, samples.get());
    std::vector<std::unique_ptr<Analyzer>> analyzers;
    analyzers.push_back(std::make_unique<YaraAnalyzer>((root / "rules").string()));
    analysis = std::make_unique<AnalysisService>(
        *store, std::move(analyzers), [this](const std::string& hash) { return samples->SamplePath(hash); },
        [this](const std::string& hash, Verdict verdict, const std::string& by, const std::string& why) {
          return server->ApplyAutomaticVerdict(hash, verdict, by, why);
        },
        AnalysisOptions{}, NowMs);
    server->Start();
  }

  // /bin/true with `mark` appended, on the watched tmpfs: a program of its
  // own hash, which it returns.
  std::string WriteProgram(const std::string& name, const std::string& mark) {
    program = root / "watched" / name;
    const std::string content = ReadText("/bin/true") + mark;
    std::ofstream(program, std::ios::binary) << content;
    fs::permissions(program, fs::perms::owner_all);
    return testing::Sha256Of(content);
  }

  // pendrad in `mode`, holding an execution up to `hold_seconds`.
  void StartPendrad(const std::string& mode, int hold_seconds) {
    const fs::path config = root / "pendrad.conf";
    std::ofstream(config) << "data_folder = \"" << (root / "data").string() << "\"\n"
                          << "server = \"" << server->address() << "\"\n"
                          << "program_folder = \"" << ZELSENDER_FOLDER << "\"\n"
                          << "watch_mounts = [\"" << (root / "watched").string() << "\"]\n"
                          << "mode = \"" << mode << "\"\nhold_seconds = " << hold_seconds
                          << "\nheld_check_ms = 50\n"
                          << "identity = \"lab-machine-7\"\n"
                          << "state_folder = \"" << (root / "state").string() << "\"\ndpkg_admin_folder = \"\"\n"
                          << "status_socket = \"" << (root / "status" / "status.sock").string() << "\"\n";
    log = root / "pendrad.log";
    pid = machine::Spawn({PENDRAD_PATH, "--config", config.string()}, log.string());
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(zel::testing::WaitFor([&] { return ReadText(log).find("pendrad: ready") != std::string::npos; }))
        << ReadText(log);
  }

  // Stops pendrad; what it logged, which tells of no sanitizer's finding.
  std::string StopPendrad() {
    machine::Kill(pid);
    machine::WaitForExit(pid, 5000);
    pid = -1;
    const std::string daemon_log = ReadText(log);
    EXPECT_EQ(daemon_log.find("Sanitizer"), std::string::npos) << daemon_log;
    return daemon_log;
  }

  fs::path root;
  bool mounted = false;
  std::unique_ptr<SqliteStore> store;
  std::unique_ptr<SampleStore> samples;
  std::unique_ptr<PendraServer> server;
  std::unique_ptr<AnalysisService> analysis;
  fs::path program;
  fs::path log;
  int pid = -1;
};

TEST_F(PendradAnalysisTest, AProgramMatchingAYaraRuleIsDeniedByPendradWithoutAnAnalyst) {
  StartServer(false);
  const std::string hash = WriteProgram("dropper", testing::kYaraMaliciousMark);
  // In monitor mode a hold that runs out lets the program run: only the
  // verdict denies it.
  StartPendrad("monitor", 5);

  const machine::ExecutionResult result = machine::FinishExecution(machine::StartExecution(program.string()), 30000);
  EXPECT_TRUE(result.finished);
  EXPECT_EQ(machine::ErrorText(result.exec_error), "Operation not permitted");
  const std::optional<FileRecord> file = store->FindFile(hash);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->verdict, 2);
  EXPECT_EQ(file->verdict_source, "analyzer:yara:PendraTestMalicious");
  EXPECT_TRUE(samples->Has(hash));
  // The machine is an endpoint of its own: its sightings carry the
  // identity its configuration names.
  const std::vector<Sighting> sightings = store->SightingsOf(hash);
  ASSERT_FALSE(sightings.empty());
  EXPECT_EQ(sightings.front().endpoint, "lab-machine-7");
  // Denied again from pendrad's own knowledge.
  EXPECT_EQ(machine::ErrorText(machine::FinishExecution(machine::StartExecution(program.string()), 30000).exec_error),
            "Operation not permitted");
  StopPendrad();
}

// The second path: nothing matches, so the sample waits for an analyst,
// who signs in to the console in a real browser and sets Clean on its
// page; the execution pendrad held all along then runs. In lockdown a hold
// that runs out denies, and the hold is far longer than the test: only the
// verdict can let the program run.
TEST_F(PendradAnalysisTest, AProgramNoAnalyzerMatchesWaitsUntilAnAnalystSetsCleanInTheConsoleAndThenRuns) {
  if (const std::string why = testing::ConsoleInBrowser::BrowserMissing(); !why.empty()) GTEST_SKIP() << why;
  StartServer(true);
  ASSERT_TRUE(store->CreateAccount({"ana", "analyst", console::HashPassword("ana's password"), 0, 0, NowMs()}));
  const std::string hash = WriteProgram("report-tool", "an in-house tool that no rule knows");
  const std::string hex = ToHex(hash);
  StartPendrad("lockdown", 3600);

  const machine::Execution execution = machine::StartExecution(program.string());
  // Uploaded, analysed, found nothing: it waits, and so does the execution.
  ASSERT_TRUE(zel::testing::WaitFor([&] {
    const std::vector<AnalysisRecord> analyses = store->AnalysesOf(hash);
    return samples->Has(hash) && !analyses.empty();
  })) << ReadText(log);
  for (const AnalysisRecord& analysis : store->AnalysesOf(hash)) {
    EXPECT_EQ(analysis.outcome, AnalysisOutcome::no_match) << analysis.analyzer << ": " << analysis.detail;
  }
  ASSERT_TRUE(store->FindFile(hash));
  EXPECT_FALSE(store->FindFile(hash)->verdict);
  EXPECT_FALSE(machine::ExecutionAnswered(execution)) << "the execution was answered before any verdict";

  fs::create_directories(root / "browser");
  const std::unique_ptr<zel::testing::BrowserSession> browser = zel::testing::StartBrowserSession(root / "browser");
  ASSERT_TRUE(browser);
  testing::ConsoleInBrowser pages(*browser, server->port());
  pages.SignIn("ana", "ana's password");
  ASSERT_TRUE(pages.Shows("Files waiting")) << pages.Title() << pages.BodyText();
  ASSERT_TRUE(browser->Run("return document.querySelector('a[href=\"/console/files/" + hex + "\"]') !== null;").asBool())
      << "the waiting file is not in the queue: " << pages.BodyText();
  browser->Open(pages.Url("/files/" + hex));
  ASSERT_TRUE(pages.Shows("File " + hex.substr(0, 16) + "\u2026")) << pages.Title();
  EXPECT_NE(pages.BodyText().find("report-tool"), std::string::npos) << pages.BodyText();
  EXPECT_FALSE(machine::ExecutionAnswered(execution));
  browser->Run("document.getElementById('verdict').value = 'clean'; "
               "document.getElementById('reason').value = 'our own reporting tool, built in house'; "
               "document.querySelector('form.verdict button[type=submit]').click(); return null;");
  ASSERT_TRUE(pages.Shows("Confirm the verdict")) << pages.Title();
  browser->Run("document.querySelector('main form button[type=submit]').click(); return null;");
  ASSERT_TRUE(zel::testing::WaitFor([&] {
    return pages.BodyText().find("The verdict is now clean; the endpoints are told.") != std::string::npos;
  })) << pages.BodyText();

  const machine::ExecutionResult result = machine::FinishExecution(execution, 30000);
  EXPECT_TRUE(result.finished);
  EXPECT_EQ(result.exec_error, 0) << machine::ErrorText(result.exec_error);
  EXPECT_EQ(result.exit_code, 0);
  const std::vector<VerdictChange> history = store->VerdictHistory(hash);
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0].by, "analyst:ana");
  EXPECT_EQ(history[0].reason, "our own reporting tool, built in house");

  // pendrad says why it let it run: the verdict, not a hold that ran out.
  const std::string daemon_log = StopPendrad();
  bool allowed_by_verdict = false;
  std::istringstream lines(daemon_log);
  for (std::string line; std::getline(lines, line);) {
    if (line.find("\"hash\":\"" + hex + "\"") == std::string::npos) continue;
    EXPECT_EQ(line.find("hold_seconds"), std::string::npos) << line;
    allowed_by_verdict |= line.find("\"decision\":\"allow\",\"reason\":\"verdict 1\"") != std::string::npos;
  }
  EXPECT_TRUE(allowed_by_verdict) << daemon_log;
}

}  // namespace
}  // namespace pendra::server
