// pendrad hearing its back end: pendra-server runs in this process on
// SQLite, pendrad as a process of its own on a tmpfs this test mounted in
// its private mount namespace. A verdict set through the admin API reaches
// a held execution through the push channel alone; the back end's deny and
// allow lists reach the machine's decisions, whole, across a back end that
// was restored or is gone; and a back end without either (the reference
// incident server) is borne quietly.
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <random>
#include <sstream>
#include <thread>

#include "pendrad/platform/test_machine.h"
#include "pendrad/daemon_test_support.h"
#include "server/protocol/hex_text.h"
#include "server/protocol/pendra_server.h"
#include "server/sha256_test.h"
#include "server/store/sqlite_store.h"
#include "testing/wait_for.h"
#include "tools/incident-server/incident_server.h"

namespace pendra::server {
// Apart from the other pendrad test of this program, built as one unit.
namespace back_end_test {
namespace {

namespace fs = std::filesystem;
namespace machine = pendrad::platform::test;

const std::string kNoNamespace =
    pendrad::testing::EnterOwnMountNamespace("pendrad watches real mounts with fanotify and needs root");

using pendrad::testing::ReadText;
using pendrad::testing::Count;

constexpr char kAdminToken[] = "admin-token-of-the-test";
constexpr char kFleetToken[] = "fleet-token-of-the-test";
constexpr char kIdentity[] = "lab-machine-9";

class PendradBackEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!kNoNamespace.empty()) GTEST_SKIP() << kNoNamespace;
    std::random_device random;
    root_ = fs::temp_directory_path() / ("pendrad-back-end-" + std::to_string(random()) + std::to_string(random()));
    fs::create_directories(root_ / "watched");
    std::string error;
    ASSERT_TRUE(machine::MountTmpfs((root_ / "watched").string(), &error)) << error;
    mounted_ = true;
    std::ofstream(root_ / "fleet-token") << kFleetToken << "\n";
  }

  void TearDown() override {
    StopDaemon();
    const std::string log = ReadText(Log());
    EXPECT_EQ(log.find("Sanitizer"), std::string::npos) << log;
    EXPECT_EQ(log.find("runtime error:"), std::string::npos) << log;
    StopServer();
    if (mounted_) machine::Unmount((root_ / "watched").string());
    std::error_code ignored;
    if (!root_.empty()) fs::remove_all(root_, ignored);
  }

  // pendra-server on a database of its own name; `port` 0: any free one.
  void StartServer(const std::string& database, uint16_t port = 0, size_t page_size = 1000) {
    store_ = std::make_unique<SqliteStore>((root_ / database).string());
    ServerOptions options;
    options.port = port;
    options.admin_token = kAdminToken;
    options.fleet_token = kFleetToken;
    options.rules_page_size = page_size;
    server_ = std::make_unique<PendraServer>(options, *store_);
    server_->Start();
  }

  void StopServer() {
    if (server_) server_->Stop();
    server_.reset();
    store_.reset();
  }

  void StartDaemon(const std::string& server, const std::string& extra) {
    const fs::path config = root_ / "pendrad.conf";
    std::ofstream(config) << "data_folder = \"" << (root_ / "data").string() << "\"\n"
                          << "server = \"" << server << "\"\n"
                          << "program_folder = \"" << ZELSENDER_FOLDER << "\"\n"
                          << "watch_mounts = [\"" << (root_ / "watched").string() << "\"]\n"
                          << "identity = \"" << kIdentity << "\"\n"
                          << "fleet_token_file = \"" << (root_ / "fleet-token").string() << "\"\n"
                          << "state_folder = \"" << (root_ / "state").string() << "\"\ndpkg_admin_folder = \"\"\n"
                          << "status_socket = \"" << (root_ / "status" / "status.sock").string() << "\"\n"
                          << extra;
    pid_ = machine::Spawn({PENDRAD_PATH, "--config", config.string()}, Log().string());
    ASSERT_GT(pid_, 0);
    ASSERT_TRUE(WaitForLog("pendrad: ready", 1)) << ReadText(Log());
  }

  void StopDaemon() {
    if (pid_ <= 0) return;
    machine::Kill(pid_);
    machine::WaitForExit(pid_, 5000);
    pid_ = -1;
  }

  fs::path Log() const { return root_ / "pendrad.log"; }

  bool WaitForLog(const std::string& part, size_t times) const {
    return zel::testing::WaitFor([&] { return Count(ReadText(Log()), part) >= times; });
  }

  // /bin/true with bytes of its own appended; returns its hash (32 bytes).
  std::string MakeProgram(const std::string& name) const {
    const std::string content = ReadText("/bin/true") + "pendrad back end test " + name;
    std::ofstream(root_ / "watched" / name, std::ios::binary) << content;
    fs::permissions(root_ / "watched" / name, fs::perms::owner_all);
    return testing::Sha256Of(content);
  }

  machine::ExecutionResult Run(const std::string& name) const {
    return machine::FinishExecution(machine::StartExecution((root_ / "watched" / name).string()), 30000);
  }

  // The status, or 0 when no answer came (told on standard error). The
  // limits leave room for a sanitizer's build on a busy machine of two
  // cores, where httplib's own 5 s to read an answer can pass.
  int Admin(const std::string& path, const std::string& body) const {
    httplib::Client client("127.0.0.1", server_->port());
    client.set_connection_timeout(std::chrono::seconds(10));
    client.set_read_timeout(std::chrono::seconds(30));
    const httplib::Result result =
        client.Post(path.c_str(), {{"Authorization", std::string("Bearer ") + kAdminToken}}, body, "application/json");
    if (!result) std::cerr << "POST " << path << ": " << httplib::to_string(result.error()) << "\n";
    return result ? result->status : 0;
  }

  int PutOnList(const std::string& hash, const std::string& list) const {
    return Admin("/admin/v1/lists", "{\"hash\": \"" + ToHex(hash) + "\", \"list\": \"" + list +
                                        "\", \"reason\": \"test\"}");
  }

  std::string AdminGet(const std::string& path) const {
    httplib::Client client("127.0.0.1", server_->port());
    client.set_connection_timeout(std::chrono::seconds(10));
    client.set_read_timeout(std::chrono::seconds(30));
    const httplib::Result result =
        client.Get(path.c_str(), {{"Authorization", std::string("Bearer ") + kAdminToken}});
    return result && result->status == 200 ? result->body : std::string();
  }

  fs::path root_;
  bool mounted_ = false;
  int pid_ = -1;
  std::unique_ptr<SqliteStore> store_;
  std::unique_ptr<PendraServer> server_;
};

// The held check asks only every 10 s and the hold lasts 30 s: only the
// push can release the execution sooner.
TEST_F(PendradBackEndTest, AVerdictSetAtTheBackEndReleasesAHeldExecutionThroughThePushChannel) {
  if (!kNoNamespace.empty()) GTEST_SKIP() << kNoNamespace;
  StartServer("pendra.db");
  StartDaemon(server_->address(), "mode = \"lockdown\"\nhold_seconds = 30\nheld_check_ms = 10000\n"
                                  "push_interval = 3600\n");
  // The machine's stream is open at the server.
  ASSERT_TRUE(zel::testing::WaitFor([&] {
    return AdminGet("/metrics").find("pendra_server_event_streams 1") != std::string::npos;
  })) << ReadText(Log());
  const std::string hash = MakeProgram("unknown");
  const machine::Execution execution = machine::StartExecution((root_ / "watched" / "unknown").string());
  // The machine asked about the file: its stream is told of the verdict.
  ASSERT_TRUE(zel::testing::WaitFor([&] { return !store_->SightingsOf(hash).empty(); })) << ReadText(Log());
  ASSERT_TRUE(WaitForLog("submitted", 1)) << ReadText(Log());
  // Past the held check that a new hold starts with.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const auto set = std::chrono::steady_clock::now();
  ASSERT_EQ(Admin("/admin/v1/verdict", "{\"hash\": \"" + ToHex(hash) + "\", \"verdict\": \"clean\", "
                                       "\"reason\": \"looked at it\"}"),
            200);
  const machine::ExecutionResult result = machine::FinishExecution(execution, 30000);
  const auto released_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - set).count();
  EXPECT_TRUE(result.finished);
  EXPECT_EQ(result.exec_error, 0) << machine::ErrorText(result.exec_error) << "\n" << ReadText(Log());
  EXPECT_LT(released_ms, 5000) << ReadText(Log());
  std::cout << "released " << released_ms << " ms after the verdict was set\n";
}

// A verdict the module no longer asks for (it keeps the entry classified)
// is pendrad's stored one: a change at the back end makes it ask again at
// the next execution, which the old verdict still answers, and the
// executions after it meet the new one.
TEST_F(PendradBackEndTest, AVerdictChangedAtTheBackEndReachesAFileWhoseVerdictPendradKeeps) {
  if (!kNoNamespace.empty()) GTEST_SKIP() << kNoNamespace;
  StartServer("pendra.db");
  StartDaemon(server_->address(), "mode = \"lockdown\"\nhold_seconds = 30\npush_interval = 3600\n");
  ASSERT_TRUE(zel::testing::WaitFor([&] {
    return AdminGet("/metrics").find("pendra_server_event_streams 1") != std::string::npos;
  })) << ReadText(Log());
  const std::string hash = MakeProgram("false-positive");
  const machine::Execution first = machine::StartExecution((root_ / "watched" / "false-positive").string());
  ASSERT_TRUE(WaitForLog("submitted", 1)) << ReadText(Log());
  const auto set_verdict = [&](const char* verdict) {
    return Admin("/admin/v1/verdict", "{\"hash\": \"" + ToHex(hash) + "\", \"verdict\": \"" + verdict +
                                          "\", \"reason\": \"test\"}");
  };
  ASSERT_EQ(set_verdict("malicious"), 200);
  EXPECT_EQ(machine::ErrorText(machine::FinishExecution(first, 30000).exec_error), "Operation not permitted");
  EXPECT_EQ(machine::ErrorText(Run("false-positive").exec_error), "Operation not permitted");

  ASSERT_EQ(set_verdict("clean"), 200);
  EXPECT_TRUE(WaitForLog("the back end changed the verdict of " + ToHex(hash), 1)) << ReadText(Log());
  EXPECT_EQ(machine::ErrorText(Run("false-positive").exec_error), "Operation not permitted");
  EXPECT_TRUE(zel::testing::WaitFor([&] { return Run("false-positive").exec_error == 0; })) << ReadText(Log());
}

TEST_F(PendradBackEndTest, TheBackEndsListsDecideWholeAndSurviveARestoredAndAMissingBackEnd) {
  if (!kNoNamespace.empty()) GTEST_SKIP() << kNoNamespace;
  // Pages of 5: the 12 changes below come in three.
  StartServer("pendra.db", 0, 5);
  const std::string denied = MakeProgram("denied");
  const std::string allowed = MakeProgram("allowed");
  std::mt19937_64 random(7);
  for (int i = 0; i < 10; ++i) {
    std::string other(32, '\0');
    for (char& byte : other) byte = static_cast<char>(random());
    ASSERT_EQ(PutOnList(other, "deny"), 200);
  }
  ASSERT_EQ(PutOnList(allowed, "allow"), 200);
  ASSERT_EQ(PutOnList(denied, "deny"), 200);  // the last page's
  const uint16_t port = server_->port();
  // Lockdown, and a hold of a minute: an execution that is not on a list
  // would wait for it.
  StartDaemon(server_->address(), "mode = \"lockdown\"\nhold_seconds = 60\npush_interval = 1\n");
  ASSERT_TRUE(WaitForLog("changes applied, cursor 12", 1)) << ReadText(Log());

  const struct {
    const char* program;
    const char* error;
  } listed[] = {{"denied", "Operation not permitted"}, {"allowed", "Success"}};
  for (const auto& check : listed) {
    SCOPED_TRACE(check.program);
    const machine::ExecutionResult result = Run(check.program);
    EXPECT_TRUE(result.finished);
    EXPECT_EQ(machine::ErrorText(result.exec_error), check.error);
  }
  // Decided by the lists alone: the files were never captured.
  EXPECT_TRUE(store_->SightingsOf(denied).empty());
  EXPECT_TRUE(store_->SightingsOf(allowed).empty());
  EXPECT_EQ(Count(ReadText(Log()), "holding "), 0u) << ReadText(Log());
  // The next round confirms every change to the server.
  EXPECT_TRUE(zel::testing::WaitFor(
      [&] { return AdminGet("/admin/v1/endpoints").find("\"rules_behind\":0") != std::string::npos; }))
      << AdminGet("/admin/v1/endpoints");

  // Restored from an older backup: a database with one change only. The
  // cursor 12 is beyond it; the lists are fetched again over what is kept.
  StopServer();
  StartServer("restored.db", port, 5);
  const std::string late = MakeProgram("late");
  ASSERT_EQ(PutOnList(late, "deny"), 200);
  EXPECT_TRUE(WaitForLog("fetching the lists again from 0", 1)) << ReadText(Log());
  ASSERT_TRUE(WaitForLog("changes applied, cursor 1,", 1)) << ReadText(Log());
  EXPECT_EQ(machine::ErrorText(Run("late").exec_error), "Operation not permitted");
  EXPECT_EQ(machine::ErrorText(Run("denied").exec_error), "Operation not permitted");
  EXPECT_TRUE(store_->SightingsOf(late).empty());

  // Gone: nothing changes, and it is told once.
  StopServer();
  ASSERT_TRUE(WaitForLog("rules: Couldn't connect", 1)) << ReadText(Log());
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  EXPECT_EQ(machine::ErrorText(Run("denied").exec_error), "Operation not permitted");
  EXPECT_EQ(machine::ErrorText(Run("allowed").exec_error), "Success");
  EXPECT_EQ(Count(ReadText(Log()), "rules: Couldn't connect"), 1u) << ReadText(Log());

  // Back, with the file taken off the deny list: decided again, now by a
  // capture and the hold it starts (answered here by the verdict).
  StartServer("restored.db", port, 5);
  ASSERT_EQ(PutOnList(denied, "deny"), 200);
  ASSERT_EQ(PutOnList(denied, "none"), 200);
  ASSERT_TRUE(WaitForLog("changes applied, cursor 3,", 1)) << ReadText(Log());
  const machine::Execution again = machine::StartExecution((root_ / "watched" / "denied").string());
  ASSERT_TRUE(zel::testing::WaitFor([&] { return !store_->SightingsOf(denied).empty(); })) << ReadText(Log());
  ASSERT_EQ(Admin("/admin/v1/verdict", "{\"hash\": \"" + ToHex(denied) + "\", \"verdict\": \"clean\", "
                                       "\"reason\": \"a false positive\"}"),
            200);
  const machine::ExecutionResult result = machine::FinishExecution(again, 30000);
  EXPECT_TRUE(result.finished);
  EXPECT_EQ(machine::ErrorText(result.exec_error), "Success") << ReadText(Log());
}

TEST_F(PendradBackEndTest, ABackEndWithoutPushChannelOrListsIsBorneQuietly) {
  if (!kNoNamespace.empty()) GTEST_SKIP() << kNoNamespace;
  zel::tools::IncidentServerOptions options;
  options.analysis_time = std::chrono::milliseconds(0);
  zel::tools::IncidentServer reference(options);  // clean for every file
  reference.Start();
  StartDaemon(reference.address(), "mode = \"lockdown\"\nhold_seconds = 20\nheld_check_ms = 50\npush_interval = 1\n");
  ASSERT_TRUE(WaitForLog("push channel: the back end has none", 1)) << ReadText(Log());
  ASSERT_TRUE(WaitForLog("rules: /v1/rules answered 404", 1)) << ReadText(Log());
  // Verdicts still come, through the held check.
  MakeProgram("plain");
  const machine::ExecutionResult result = Run("plain");
  EXPECT_TRUE(result.finished);
  EXPECT_EQ(machine::ErrorText(result.exec_error), "Success") << ReadText(Log());
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  const std::string log = ReadText(Log());
  EXPECT_EQ(Count(log, "push channel:"), 1u) << log;
  EXPECT_EQ(Count(log, "rules:"), 1u) << log;
  StopDaemon();
  reference.Stop();
}

}  // namespace
}  // namespace back_end_test
}  // namespace pendra::server
