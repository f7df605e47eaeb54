// pendra-server as a user runs it: its command line, and a file's way from
// the loaded library's capture through the real submitter to a verdict an
// admin set, with the program in a process of its own on SQLite.
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>

#include "framework/utils/platform/child_process.h"
#include "framework/utils/platform/run_program.h"
#include "generated/submission.pb.h"
#include "server/protocol/hex_text.h"
#include "server/raw_connection_test.h"
#include "server/server_process_test.h"
#include "server/store/postgres_cluster_test.h"
#include "server/store/sqlite_store.h"
#include "server/sha256_test.h"
#include "server/temporary_folder_test.h"
#include "testing/pendra_library.h"
#include "testing/test_data_folder.h"
#include "testing/wait_for.h"

namespace pendra::server {
namespace {

using testing::RawConnection;
using testing::ServerProcess;
using testing::Sha256Of;
using testing::TemporaryFolder;
using zel::testing::WaitFor;

zel::platform::ProgramResult RunServer(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), PENDRA_SERVER_PATH);
  return zel::platform::RunProgram(arguments);
}

void WriteText(const std::filesystem::path& file, const std::string& text) {
  std::ofstream(file, std::ios::binary) << text;
}

TEST(PendraServerProgramTest, HelpVersionAndCheckConfig) {
  TemporaryFolder folder;
  const zel::platform::ProgramResult help = RunServer({"--help"});
  EXPECT_EQ(help.exit_code, 0) << help.output;
  for (const char* text : {"--data", "--database", "/v1/result", "/v1/submit", "/v1/events", "/admin/v1/verdict", "/admin/v1/files", "/healthz",
                           "--admin-token-file", "--check-config"}) {
    EXPECT_NE(help.output.find(text), std::string::npos) << text;
  }
  const zel::platform::ProgramResult version = RunServer({"--version"});
  EXPECT_EQ(version.exit_code, 0);
  EXPECT_EQ(version.output, std::string("pendra-server ") + PENDRA_PROJECT_VERSION + "\n");

  // A data folder that does not exist yet is created for the service alone.
  const std::filesystem::path data = folder.path() / "data";
  const zel::platform::ProgramResult check = RunServer({"--data", data.string(), "--check-config"});
  EXPECT_EQ(check.exit_code, 0) << check.output;
  EXPECT_NE(check.output.find("pendra-server: configuration ok (schema version 2)"), std::string::npos)
      << check.output;
  EXPECT_EQ(std::filesystem::status(data).permissions(), std::filesystem::perms::owner_all);
  EXPECT_TRUE(std::filesystem::exists(data / "pendra.db"));
}

// Every option the program offers is in its manual page.
TEST(PendraServerProgramTest, TheManualPageDescribesEveryOption) {
  std::ifstream page(PENDRA_SERVER_MAN_PAGE);
  std::ostringstream text;
  text << page.rdbuf();
  const std::string manual = text.str();
  ASSERT_FALSE(manual.empty()) << PENDRA_SERVER_MAN_PAGE;
  const std::string help = RunServer({"--help"}).output;
  size_t options = 0;
  for (size_t at = help.find("  --"); at != std::string::npos; at = help.find("  --", at + 1)) {
    const size_t end = help.find_first_of(" =\n", at + 4);
    std::string option = help.substr(at + 2, end - at - 2);
    if (option == "--help") continue;
    ++options;
    std::string roff;
    for (char c : option) roff += c == '-' ? std::string("\\-") : std::string(1, c);
    EXPECT_NE(manual.find(roff), std::string::npos) << option;
  }
  EXPECT_GE(options, 10u);
}

TEST(PendraServerProgramTest, MigratesAPostgreSQLDatabaseAtStart) {
  testing::PostgresCluster cluster;
  if (!cluster.problem().empty()) GTEST_SKIP() << cluster.problem();
  TemporaryFolder folder;
  const std::string database = cluster.Database("program_test");
  for (int run = 0; run < 2; ++run) {  // the second finds the schema in place
    const zel::platform::ProgramResult check =
        RunServer({"--data", (folder.path() / "data").string(), "--database", database, "--check-config"});
    EXPECT_EQ(check.exit_code, 0) << check.output;
    EXPECT_NE(check.output.find("pendra-server: configuration ok (schema version 2)"), std::string::npos)
        << check.output;
  }
  EXPECT_FALSE(std::filesystem::exists(folder.path() / "data" / "pendra.db"));
}

TEST(PendraServerProgramTest, SaysWhyItCannotStart) {
  TemporaryFolder folder;
  const std::string data = (folder.path() / "data").string();
  const std::string missing_token = (folder.path() / "no-token").string();
  const std::string empty_token = (folder.path() / "empty-token").string();
  WriteText(empty_token, "\n");
  const std::string blocked = (folder.path() / "file").string();
  WriteText(blocked, "not a folder");
  const struct {
    std::vector<std::string> arguments;
    int exit_code;
    std::string says;
  } cases[] = {
      {{}, 2, "--data is required"},
      {{"--data", data, "--port", "eighty"}, 2, "--port"},
      {{"--data", data, "--max-request-bytes", "10"}, 2, "--max-request-bytes"},
      {{"--data", data, "--admin-token-file", missing_token, "--check-config"}, 1,
       "pendra-server: cannot read the admin token file " + missing_token},
      {{"--data", data, "--admin-token-file", empty_token, "--check-config"}, 1,
       "pendra-server: the admin token file " + empty_token + " is empty"},
      {{"--data", blocked + "/data", "--check-config"}, 1, "pendra-server: cannot create the data folder " + blocked},
      {{"--data", data, "--database", "postgresql://nobody@127.0.0.1:1/none?connect_timeout=5", "--check-config"}, 1,
       "pendra-server: pendra::server::PostgresStore::PostgresStore: Cannot connect to the database: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.says);
    const zel::platform::ProgramResult result = RunServer(c.arguments);
    EXPECT_EQ(result.exit_code, c.exit_code) << result.output;
    EXPECT_NE(result.output.find(c.says), std::string::npos) << result.output;
  }
}

// The host's view of one file against pendra-server: captured and asked
// about, submitted by the real zelSender, given a verdict by an admin,
// and that verdict is what the host's next check gets. The verdict is the
// store's: a restarted server gives it too.
TEST(PendraServerProgramTest, AFileFromCaptureToAnAdminsVerdictThroughTheLibrary) {
  zel::testing::TestDataFolder data;
  data.WriteRegistry(ZELSENDER_FOLDER);
  TemporaryFolder folder;
  WriteText(folder.path() / "token", "program-test-token\n");
  ServerProcess server(PENDRA_SERVER_PATH, folder.path());
  ASSERT_TRUE(server.Start());
  data.WriteServerSettings(server.address());

  zel::testing::PendraLibrary library;
  std::shared_ptr<zel::pendra::IPendraModule> module = library.AcquirePendraModule();
  module->Initialize(L"A", L"B", L"endpoint-C");

  const std::string content = "MZ the tool's bytes";
  const std::string raw_hash = Sha256Of(content);
  const zel::pendra::Hash hash(raw_hash.begin(), raw_hash.end());
  zel::pendra::EntryRef entry = module->AddFile(hash, L"C:\\samples\\tool.exe", 100, L"");
  ASSERT_NE(entry, nullptr);
  EXPECT_FALSE(entry->IsOnServer());
  EXPECT_TRUE(entry->ShouldSubmit());

  korvo::submission::proto::SubmissionRequest request;
  request.set_hash(raw_hash);
  request.set_file_name("tool.exe");
  request.set_file_size(content.size());
  request.set_content(content);
  const std::string bytes = request.SerializeAsString();
  module->SendFileToServer(hash, reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size()));

  httplib::Client admin("127.0.0.1", server.port());
  admin.set_bearer_token_auth("program-test-token");
  ASSERT_TRUE(WaitFor([&] {
    const httplib::Result files = admin.Get("/admin/v1/files");
    return files && files->body.find("tool.exe") != std::string::npos;
  }));
  entry = module->GetEntry(hash);
  EXPECT_TRUE(entry->IsOnServer());
  EXPECT_EQ(entry->GetClassification(), zel::pendra::Unclassified);
  const std::filesystem::path sample = folder.path() / "data" / "samples" / ToHex(raw_hash);
  ASSERT_TRUE(std::filesystem::exists(sample));
  EXPECT_EQ(std::filesystem::status(sample).permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  const httplib::Result set = admin.Post(
      "/admin/v1/verdict", "{\"hash\":\"" + ToHex(raw_hash) + "\",\"verdict\":\"malicious\",\"reason\":\"test\"}",
      "application/json");
  ASSERT_TRUE(set);
  ASSERT_EQ(set->status, 200) << set->body;
  entry = module->GetEntry(hash);
  EXPECT_EQ(entry->GetClassification(), zel::pendra::Malicious);

  server.Kill();
  ServerProcess restarted(PENDRA_SERVER_PATH, folder.path());
  ASSERT_TRUE(restarted.Start());
  data.WriteServerSettings(restarted.address());
  module->RemoveFile(hash);
  entry = module->AddFile(hash, L"C:\\samples\\tool.exe", 100, L"");
  ASSERT_NE(entry, nullptr);
  EXPECT_TRUE(entry->IsOnServer());
  EXPECT_EQ(entry->GetClassification(), zel::pendra::Malicious);
  restarted.Kill();

  SqliteStore store((folder.path() / "data" / "pendra.db").string());
  const std::vector<Sighting> sightings = store.SightingsOf(raw_hash);
  ASSERT_EQ(sightings.size(), 1u);
  EXPECT_EQ(sightings[0].endpoint, "endpoint-C");
  EXPECT_EQ(store.SubmissionsOf(raw_hash).size(), 1u);

  entry.reset();
  module.reset();
  library.Unload();
}

// A server whose workers are all held by connections that send nothing
// still answers a client that connects after them: it gets the next worker
// that comes free, not a place behind ten thousand idle connections.
TEST(PendraServerProgramTest, TenThousandIdleConnectionsLeaveItAnsweringTheNextClient) {
  TemporaryFolder folder;
  WriteText(folder.path() / "token", "idle-test-token\n");
  ServerProcess server(PENDRA_SERVER_PATH, folder.path());
  ASSERT_TRUE(server.Start());
  // A shell holds them, one descriptor each, and is killed by its id.
  const std::filesystem::path open = folder.path() / "open";
  zel::platform::ChildProcess holder;
  ASSERT_TRUE(holder.Start({"/bin/bash", "-c",
                            "for i in $(seq 10000); do exec {fd}<>/dev/tcp/127.0.0.1/" +
                                std::to_string(server.port()) + " || exit 1; done; echo open > '" + open.string() +
                                "'; exec sleep 300"}));
  // About 1.5 ms a connection, far more on a busy machine: up to 3 minutes.
  bool opened = false;
  for (int i = 0; i < 1800 && !(opened = std::filesystem::exists(open)); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(opened) << "the shell did not open 10,000 connections";
  httplib::Client client("127.0.0.1", server.port());
  client.set_connection_timeout(std::chrono::seconds(30));
  client.set_read_timeout(std::chrono::seconds(30));
  const httplib::Result health = client.Get("/healthz");
  ASSERT_TRUE(health) << httplib::to_string(health.error());
  EXPECT_EQ(health->status, 200);
  holder.Kill();
  holder.Wait();
  server.Kill();
}

// Requests no client of the server's would send: each gets a 4xx or a
// closed connection, and the server answers the next request.
TEST(PendraServerProgramTest, MalformedRequestsGetA4xxOrAClosedConnection) {
  TemporaryFolder folder;
  WriteText(folder.path() / "token", "raw-test-token\n");
  ServerProcess server(PENDRA_SERVER_PATH, folder.path());
  ASSERT_TRUE(server.Start());
  const std::string big_header(20000, 'x');
  const struct {
    const char* name;
    std::string bytes;
    const char* answer;  // the status line's start, or "" for any 4xx or a closed connection
  } cases[] = {
      {"a request line of garbage", "\x01\x02 not http at all\r\n\r\n", "HTTP/1.1 400"},
      // Refused once the read time-out (10 s) passes without the rest.
      {"a body cut short", "POST /v1/result HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\nshort",
       "HTTP/1.1 400"},
      {"a body of 1 GiB announced", "POST /v1/result HTTP/1.1\r\nHost: x\r\nContent-Length: 1073741824\r\n\r\n",
       "HTTP/1.1 413"},
      {"a length that is no number", "POST /v1/result HTTP/1.1\r\nHost: x\r\nContent-Length: lots\r\n\r\n",
       "HTTP/1.1 400"},
      {"a header of 20,000 bytes", "GET /healthz HTTP/1.1\r\nHost: x\r\nX-Big: " + big_header + "\r\n\r\n", ""},
      {"a chunked body with a bad chunk size",
       "POST /v1/result HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", "HTTP/1.1 400"},
      {"an empty envelope", "POST /v1/result HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\nConnection: close\r\n\r\n",
       "HTTP/1.1 400"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawConnection connection(server.port());
    ASSERT_TRUE(connection.connected());
    connection.Send(c.bytes);
    bool closed = false;
    const std::string answer = connection.ReadAnswer(std::chrono::seconds(25), &closed);
    if (*c.answer) {
      // The status line as soon as it comes.
      EXPECT_EQ(answer.compare(0, strlen(c.answer), c.answer), 0) << answer;
    } else {
      EXPECT_TRUE(answer.compare(0, 10, "HTTP/1.1 4") == 0 || (closed && answer.empty())) << answer;
    }
    std::cout << c.name << ": " << (answer.empty() ? std::string("closed") : answer.substr(0, answer.find('\r')))
              << std::endl;
    httplib::Client next("127.0.0.1", server.port());
    const httplib::Result health = next.Get("/healthz");
    ASSERT_TRUE(health);
    EXPECT_EQ(health->status, 200);
  }
  server.Kill();
}

}  // namespace
}  // namespace pendra::server
