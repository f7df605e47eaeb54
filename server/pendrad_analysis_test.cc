// The first automatic path with pendrad in front: a program on a watched
// tmpfs that matches an operator's YARA rule is held by pendrad, captured,
// uploaded by the real zelSender to pendra-server, found malicious by the
// analysis without anyone deciding, and its execution is denied. pendrad
// runs as a process of its own on a tmpfs this test mounted in its private
// mount namespace; pendra-server runs in this process on SQLite.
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

TEST(PendradAnalysisTest, AProgramMatchingAYaraRuleIsDeniedByPendradWithoutAnAnalyst) {
  if (!kNoNamespace.empty()) GTEST_SKIP() << kNoNamespace;
  std::random_device random;
  const fs::path root =
      fs::temp_directory_path() / ("pendra-server-pendrad-" + std::to_string(random()) + std::to_string(random()));
  fs::create_directories(root / "watched");
  std::string error;
  ASSERT_TRUE(machine::MountTmpfs((root / "watched").string(), &error)) << error;
  int pid = -1;
  {
    testing::WriteYaraRules(root / "rules");
    SqliteStore store((root / "pendra.db").string());
    SampleStore samples((root / "samples").string(), 32u << 20, 1u << 30);
    std::unique_ptr<AnalysisService> analysis;
    ServerOptions options;
    options.on_received = [&analysis](const std::string& hash) { analysis->Enqueue(hash); };
    PendraServer server(options, store, &samples);
    std::vector<std::unique_ptr<Analyzer>> analyzers;
    analyzers.push_back(std::make_unique<YaraAnalyzer>((root / "rules").string()));
    analysis = std::make_unique<AnalysisService>(
        store, std::move(analyzers), [&samples](const std::string& hash) { return samples.SamplePath(hash); },
        [&server](const std::string& hash, Verdict verdict, const std::string& by, const std::string& why) {
          return server.ApplyAutomaticVerdict(hash, verdict, by, why);
        },
        AnalysisOptions{}, [] {
          return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::system_clock::now().time_since_epoch())
                                           .count());
        });
    server.Start();

    // /bin/true with the rule's mark appended: a program of its own hash.
    const fs::path program = root / "watched" / "dropper";
    const std::string content = ReadText("/bin/true") + testing::kYaraMaliciousMark;
    std::ofstream(program, std::ios::binary) << content;
    fs::permissions(program, fs::perms::owner_all);
    const std::string hash = testing::Sha256Of(content);

    const fs::path config = root / "pendrad.conf";
    std::ofstream(config) << "data_folder = \"" << (root / "data").string() << "\"\n"
                          << "server = \"" << server.address() << "\"\n"
                          << "program_folder = \"" << ZELSENDER_FOLDER << "\"\n"
                          << "watch_mounts = [\"" << (root / "watched").string() << "\"]\n"
                          << "mode = \"monitor\"\nhold_seconds = 5\nheld_check_ms = 50\n"
                          << "identity = \"lab-machine-7\"\n"
                          << "state_folder = \"" << (root / "state").string() << "\"\ndpkg_admin_folder = \"\"\n"
                          << "status_socket = \"" << (root / "status" / "status.sock").string() << "\"\n";
    // In monitor mode a hold that runs out lets the program run: only the
    // verdict denies it.
    const fs::path log = root / "pendrad.log";
    pid = machine::Spawn({PENDRAD_PATH, "--config", config.string()}, log.string());
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(zel::testing::WaitFor([&] { return ReadText(log).find("pendrad: ready") != std::string::npos; }))
        << ReadText(log);

    const machine::ExecutionResult result = machine::FinishExecution(machine::StartExecution(program.string()), 30000);
    EXPECT_TRUE(result.finished);
    EXPECT_EQ(machine::ErrorText(result.exec_error), "Operation not permitted");
    const std::optional<FileRecord> file = store.FindFile(hash);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->verdict, 2);
    EXPECT_EQ(file->verdict_source, "analyzer:yara:PendraTestMalicious");
    EXPECT_TRUE(samples.Has(hash));
    // The machine is an endpoint of its own: its sightings carry the
    // identity its configuration names.
    const std::vector<Sighting> sightings = store.SightingsOf(hash);
    ASSERT_FALSE(sightings.empty());
    EXPECT_EQ(sightings.front().endpoint, "lab-machine-7");
    // Denied again from pendrad's own knowledge.
    EXPECT_EQ(machine::ErrorText(machine::FinishExecution(machine::StartExecution(program.string()), 30000).exec_error),
              "Operation not permitted");

    machine::Kill(pid);
    machine::WaitForExit(pid, 5000);
    pid = -1;
    const std::string daemon_log = ReadText(log);
    EXPECT_EQ(daemon_log.find("Sanitizer"), std::string::npos) << daemon_log;
    server.Stop();
    analysis.reset();
  }
  if (pid > 0) {
    machine::Kill(pid);
    machine::WaitForExit(pid, 5000);
  }
  machine::Unmount((root / "watched").string());
  std::error_code ignored;
  fs::remove_all(root, ignored);
}

}  // namespace
}  // namespace pendra::server
