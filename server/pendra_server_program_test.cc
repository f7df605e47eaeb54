// pendra-server as a user runs it: its command line, and a file's way from
// the loaded library's capture through the real submitter to a verdict an
// admin set, with the program in a process of its own on SQLite.
#include <atomic>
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
#include "pendrad/platform/test_machine.h"
#include "framework/utils/platform/run_program.h"
#include "generated/incidentservice.pb.h"
#include "generated/submission.pb.h"
#include "generated/vesk.pb.h"
#include "server/analysis/analysis_rules_test.h"
#include "server/protocol/hex_text.h"
#include "server/protocol/result_answers.h"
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

// Runs pendra-server to its end and gives its exit code and output. The arguments are taken by
// value because the program's path is put in front of them. It suits calls that exit by
// themselves, such as --help, migrate or a refused command line; a call that starts serving would
// not return here, so tests that need a running server use ServerProcess or SignalledServer.
zel::platform::ProgramResult RunServer(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), PENDRA_SERVER_PATH);
  return zel::platform::RunProgram(arguments);
}

// Replaces what the file held. The stream is a temporary that closes at the end of the statement,
// so the text is on file before the next line runs, which matters where a server or a reload reads
// it straight afterwards.
void WriteText(const std::filesystem::path& file, const std::string& text) {
  std::ofstream(file, std::ios::binary) << text;
}

// Runs that end without serving. --check-config is more than a dry run: it makes the data folder,
// the SQLite database and the fleet token, and the expectations below look at what it left behind.
TEST(PendraServerProgramTest, HelpVersionAndCheckConfig) {
  TemporaryFolder folder;
  const zel::platform::ProgramResult help = RunServer({"--help"});
  EXPECT_EQ(help.exit_code, 0) << help.output;
  for (const char* text : {"--data", "--database", "/v1/result", "/v1/submit", "/v1/events", "/admin/v1/verdict", "/admin/v1/files", "/healthz",
                           "--admin-token-file", "--check-config"}) {
    EXPECT_NE(help.output.find(text), std::string::npos) << text;
  }
  // The whole output is compared, newline included, so a script can rely on the version being the
  // only thing printed.
  const zel::platform::ProgramResult version = RunServer({"--version"});
  EXPECT_EQ(version.exit_code, 0);
  EXPECT_EQ(version.output, std::string("pendra-server ") + PENDRA_PROJECT_VERSION + "\n");

  // A data folder that does not exist yet is created for the service alone.
  const std::filesystem::path data = folder.path() / "data";
  const zel::platform::ProgramResult check = RunServer({"--data", data.string(), "--check-config"});
  EXPECT_EQ(check.exit_code, 0) << check.output;
  // The number comes from kSchemaVersion, so this text follows the store when the schema moves on.
  EXPECT_NE(check.output.find("pendra-server: configuration ok (schema version " + std::to_string(kSchemaVersion) + ")"),
            std::string::npos)
      << check.output;
  // Equality, not a mask: the mode must be exactly 0700, and a single bit for the group or others
  // fails it.
  EXPECT_EQ(std::filesystem::status(data).permissions(), std::filesystem::perms::owner_all);
  EXPECT_TRUE(std::filesystem::exists(data / "pendra.db"));
  // The fleet token is made once, for the service alone, and kept.
  const std::filesystem::path fleet_token = data / "fleet-token";
  ASSERT_TRUE(std::filesystem::exists(fleet_token));
  EXPECT_EQ(std::filesystem::status(fleet_token).permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  // Reading with >> stops at white space, so a newline at the end of the file does not count
  // towards the length. What is left must be 64 lowercase hex digits, which is 32 bytes written as
  // hex.
  std::string token;
  std::ifstream(fleet_token) >> token;
  EXPECT_EQ(token.size(), 64u);
  EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos) << token;
  EXPECT_EQ(check.output.find(token), std::string::npos);  // a secret: never printed
  // A second run over the same folder has to find the token and leave it alone. If it made a new
  // one, endpoints already set up with the first would be refused after a restart.
  EXPECT_EQ(RunServer({"--data", data.string(), "--check-config"}).exit_code, 0);
  std::string again;
  std::ifstream(fleet_token) >> again;
  EXPECT_EQ(again, token);
}

// "migrate" takes the database to the newest schema and exits, without
// serving or touching anything else; on either engine.
TEST(PendraServerProgramTest, MigrateTakesTheDatabaseToTheNewestSchemaAndExits) {
  // The SQLite half runs first because the PostgreSQL half may skip the test; by then the
  // expectations on SQLite have been made.
  TemporaryFolder folder;
  const std::string expected = "pendra-server: the database is at schema version " + std::to_string(kSchemaVersion);
  const std::filesystem::path data = folder.path() / "data";
  // The word may stand before or after the options. Both rounds use the same folder, so the first
  // creates the database and the second finds it at the newest schema; both must report the same
  // version and exit with 0.
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"migrate", "--data", data.string()}, {"--data", data.string(), "migrate"}}) {
    const zel::platform::ProgramResult migrated = RunServer(arguments);
    EXPECT_EQ(migrated.exit_code, 0) << migrated.output;
    EXPECT_NE(migrated.output.find(expected), std::string::npos) << migrated.output;
  }
  EXPECT_EQ(SqliteStore((data / "pendra.db").string()).SchemaVersion(), kSchemaVersion);
  // --check-config makes this token, as the first test shows; migrate must not, since it only
  // prepares the database.
  EXPECT_FALSE(std::filesystem::exists(data / "fleet-token"));

  testing::PostgresCluster cluster;
  if (!cluster.problem().empty()) GTEST_SKIP() << cluster.problem();
  const std::string database = cluster.Database("migrate_test");
  for (int run = 0; run < 2; ++run) {  // the second finds the schema in place
    const zel::platform::ProgramResult migrated =
        RunServer({"migrate", "--data", (folder.path() / "pg").string(), "--database", database});
    EXPECT_EQ(migrated.exit_code, 0) << migrated.output;
    EXPECT_NE(migrated.output.find(expected), std::string::npos) << migrated.output;
  }
  // With --database the data folder gets no SQLite file, so the migration cannot have gone to the
  // wrong engine unnoticed.
  EXPECT_FALSE(std::filesystem::exists(folder.path() / "pg" / "pendra.db"));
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
  // An option is found by the two spaces before its dashes, so one named in running text after a
  // single space is not counted. The name ends at a space, an equals sign or a line end: for "
  // --data DIR" found at 0, the search from 4 stops at 8, and the six characters from 2 are
  // "--data".
  for (size_t at = help.find("  --"); at != std::string::npos; at = help.find("  --", at + 1)) {
    const size_t end = help.find_first_of(" =\n", at + 4);
    std::string option = help.substr(at + 2, end - at - 2);
    if (option == "--help") continue;
    ++options;
    std::string roff;
    // The manual's source writes a hyphen as a backslash and a hyphen, so "--data" has to be
    // looked for as "\-\-data".
    for (char c : option) roff += c == '-' ? std::string("\\-") : std::string(1, c);
    EXPECT_NE(manual.find(roff), std::string::npos) << option;
  }
  // Guards the loop itself: if the layout of the help changed and no option were found, the
  // expectations above would not run at all and the test would pass for nothing.
  EXPECT_GE(options, 10u);
}

// The same two rounds as for migrate, but through the ordinary start, where --check-config stops
// before serving. An operator who never runs migrate still ends up with the newest schema.
TEST(PendraServerProgramTest, MigratesAPostgreSQLDatabaseAtStart) {
  testing::PostgresCluster cluster;
  if (!cluster.problem().empty()) GTEST_SKIP() << cluster.problem();
  TemporaryFolder folder;
  const std::string database = cluster.Database("program_test");
  for (int run = 0; run < 2; ++run) {  // the second finds the schema in place
    const zel::platform::ProgramResult check =
        RunServer({"--data", (folder.path() / "data").string(), "--database", database, "--check-config"});
    EXPECT_EQ(check.exit_code, 0) << check.output;
    EXPECT_NE(
        check.output.find("pendra-server: configuration ok (schema version " + std::to_string(kSchemaVersion) + ")"),
        std::string::npos)
        << check.output;
  }
  EXPECT_FALSE(std::filesystem::exists(folder.path() / "data" / "pendra.db"));
}

// The password comes on standard input, as an operator pipes it in.
TEST(PendraServerProgramTest, AddsConsoleAccountsWithThePasswordFromStandardInput) {
  TemporaryFolder folder;
  const std::string data = (folder.path() / "data").string();
  // One attempt to add an account. The exit codes keep two kinds of refusal apart: 2 for input
  // that breaks a rule, 1 for a request that was well formed but clashes with what the database
  // holds.
  struct Case {
    const char* password;
    const char* name;
    int exit_code;
    const char* says;
  };
  // The order matters: the third case is refused only because the first created ana. Its password
  // is long enough, so the name is the one thing left to refuse, while "short" has 5 characters
  // where 12 are needed.
  const Case cases[] = {
      {"a long enough password", "ana", 0, "pendra-server: account ana (analyst) created"},
      {"short", "bob", 2, "pendra-server: the password of bob must have at least 12 characters"},
      {"another long password", "ana", 1, "pendra-server: an account named ana exists already"},
  };
  for (const Case& c : cases) {
    // The second argument of RunProgram is what the program reads on standard input; the newline
    // ends the password as it would when piped from echo. The password is not among the arguments,
    // where other users could see it in a process list.
    const zel::platform::ProgramResult result = zel::platform::RunProgram(
        {PENDRA_SERVER_PATH, "--data", data, "--add-account", c.name, "--role", "analyst"},
        std::string(c.password) + "\n");
    EXPECT_EQ(result.exit_code, c.exit_code) << c.name << ": " << result.output;
    EXPECT_NE(result.output.find(c.says), std::string::npos) << result.output;
  }
  // The program has exited by now, so the test reads the database directly to see what was really
  // stored rather than what was printed.
  SqliteStore store(data + "/pendra.db");
  const std::optional<Account> ana = store.FindAccount("ana");
  ASSERT_TRUE(ana);
  EXPECT_EQ(ana->role, "analyst");
  // rfind with position 0 tests for a prefix. The stored value must be an encoded Argon2id hash,
  // not the password.
  EXPECT_EQ(ana->password_hash.rfind("$argon2id$", 0), 0u);
  EXPECT_FALSE(store.FindAccount("bob"));
  // at() throws on an empty list, so a missing audit entry fails the test instead of reading past
  // the end.
  EXPECT_EQ(store.ListAudit(10).at(0).action, "account created");
}

// Each case must end the program with the right exit code and a message that names the cause. Exit
// code 2 means the command line itself was refused; 1 means it was understood, but a file, folder,
// database or rule it leads to could not be used.
TEST(PendraServerProgramTest, SaysWhyItCannotStart) {
  TemporaryFolder folder;
  const std::string data = (folder.path() / "data").string();
  const std::string missing_token = (folder.path() / "no-token").string();
  const std::string empty_token = (folder.path() / "empty-token").string();
  // A file with nothing but a newline has to count as empty; otherwise the server would run with
  // an empty token.
  WriteText(empty_token, "\n");
  // A plain file standing where a parent folder is needed makes creating the data folder fail
  // whatever rights the test runs with, which a folder with its permissions removed would not do
  // for root.
  const std::string blocked = (folder.path() / "file").string();
  WriteText(blocked, "not a folder");
  // The matching case builds this path by adding "-with-token-folder" to `data`. The name
  // fleet-token exists but is a folder, so the server can neither read a token from it nor make
  // one there.
  std::filesystem::create_directories(folder.path() / "data-with-token-folder" / "fleet-token");
  const std::filesystem::path broken_rules = folder.path() / "broken-rules";
  std::filesystem::create_directories(broken_rules);
  // The first rule is good on purpose: the expected message says ":2:", which shows that the line
  // is counted within the file.
  WriteText(broken_rules / "local.yar", "rule Fine { condition: true }\nrule Broken { condition: $nothing }\n");
  const std::string no_databases = (folder.path() / "no-clamav").string();
  // Cases without --check-config must be refused at the command line, since a server that accepted
  // them would go on running and RunServer would not return. Messages that end in ": " are
  // followed by the library's own words, which are not compared. The PostgreSQL case points at
  // port 1 of this machine, and its connect_timeout keeps it from hanging.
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
      {{"--data", data, "--fleet-token-file", missing_token, "--check-config"}, 1,
       "pendra-server: cannot read the fleet token file " + missing_token},
      {{"--data", data, "--fleet-token-file", empty_token, "--check-config"}, 1,
       "pendra-server: the fleet token file " + empty_token + " is empty"},
      // A folder where the token would be made.
      {{"--data", data + "-with-token-folder", "--check-config"}, 1,
       "pendra-server: cannot read the fleet token file " + data + "-with-token-folder/fleet-token"},
      {{"--data", data, "--database", "postgresql://nobody@127.0.0.1:1/none?connect_timeout=5", "--check-config"}, 1,
       "pendra-server: pendra::server::PostgresStore::PostgresStore: Cannot connect to the database: "},
      {{"--data", data, "--yara-rules", broken_rules.string(), "--check-config"}, 1,
       "pendra-server: pendra::server::YaraAnalyzer: A YARA rule does not compile: " +
           (broken_rules / "local.yar").string() + ":2: undefined string \"$nothing\""},
      {{"--data", data, "--clamav-databases", no_databases, "--check-config"}, 1,
       "pendra-server: pendra::server::ClamavAnalyzer: Cannot load the ClamAV databases of " + no_databases + ": "},
      {{"--data", data, "--analysis-workers", "0"}, 2, "--analysis-workers"},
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
  // One file is followed through the library, zelSender, the server and its store. The library
  // runs in the test's process and the server in another, so what they know of each other comes
  // from the settings, the requests and the answers.
  zel::testing::TestDataFolder data;
  data.WriteRegistry(ZELSENDER_FOLDER);
  TemporaryFolder folder;
  WriteText(folder.path() / "token", "program-test-token\n");
  ServerProcess server(PENDRA_SERVER_PATH, folder.path());
  ASSERT_TRUE(server.Start());
  // Written only after the start, because they carry the port and the fleet token of the running
  // server, and before the module makes its first query.
  data.WriteSettings(server.Settings(server.fleet_token()));

  zel::testing::PendraLibrary library;
  std::shared_ptr<zel::pendra::IPendraModule> module = library.AcquirePendraModule();
  module->Initialize(L"A", L"B", L"endpoint-C");

  const std::string content = "MZ the tool's bytes";
  // The server and the module both know the file by the SHA-256 of these exact bytes. Raw bytes go
  // into the hash and the protobuf message; ToHex gives the form used in admin requests and file
  // names.
  const std::string raw_hash = Sha256Of(content);
  const zel::pendra::Hash hash(raw_hash.begin(), raw_hash.end());
  zel::pendra::EntryRef entry = module->AddFile(hash, L"C:\\samples\\tool.exe", 100, L"");
  ASSERT_NE(entry, nullptr);
  // AddFile has asked the server, which has not seen this hash yet, so the entry is unknown there
  // and marked for submission.
  EXPECT_FALSE(entry->IsOnServer());
  EXPECT_TRUE(entry->ShouldSubmit());

  korvo::submission::proto::SubmissionRequest request;
  request.set_hash(raw_hash);
  request.set_file_name("tool.exe");
  request.set_file_size(content.size());
  request.set_content(content);
  // SendFileToServer takes the serialized submission message, not the file's bytes; the content
  // travels inside it.
  const std::string bytes = request.SerializeAsString();
  module->SendFileToServer(hash, reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size()));

  httplib::Client admin("127.0.0.1", server.port());
  admin.set_bearer_token_auth("program-test-token");
  // The upload happens apart from this call, so the admin's list is polled until the name turns
  // up. A request that fails counts as "not yet" rather than being dereferenced.
  ASSERT_TRUE(WaitFor([&] {
    const httplib::Result files = admin.Get("/admin/v1/files");
    return files && files->body.find("tool.exe") != std::string::npos;
  }));
  // The entry is fetched again after the upload: the server now knows the file, but no one has
  // decided about it and no rules were given, so it stays unclassified.
  entry = module->GetEntry(hash);
  EXPECT_TRUE(entry->IsOnServer());
  EXPECT_EQ(entry->GetClassification(), zel::pendra::Unclassified);
  // The sample is kept under the hex form of its hash, not under the name the host sent, and only
  // the service may read it: mode 0600.
  const std::filesystem::path sample = folder.path() / "data" / "samples" / ToHex(raw_hash);
  ASSERT_TRUE(std::filesystem::exists(sample));
  EXPECT_EQ(std::filesystem::status(sample).permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  const httplib::Result set = admin.Post(
      "/admin/v1/verdict", "{\"hash\":\"" + ToHex(raw_hash) + "\",\"verdict\":\"malicious\",\"reason\":\"test\"}",
      "application/json");
  ASSERT_TRUE(set);
  ASSERT_EQ(set->status, 200) << set->body;
  // No new capture is needed: asking for the entry again is enough for the admin's verdict to
  // reach the host.
  entry = module->GetEntry(hash);
  EXPECT_EQ(entry->GetClassification(), zel::pendra::Malicious);

  // The first process has to be gone before another opens the same data folder. The kill also
  // gives it no chance to save anything late, so what the second one knows was already in the
  // database.
  server.Kill();
  ServerProcess restarted(PENDRA_SERVER_PATH, folder.path());
  ASSERT_TRUE(restarted.Start());
  // The new process may listen on another port, so the settings are written again.
  data.WriteSettings(restarted.Settings(restarted.fleet_token()));
  // Without this the module could answer from the entry it still holds, already malicious, and the
  // check below would say nothing about the restarted server.
  module->RemoveFile(hash);
  entry = module->AddFile(hash, L"C:\\samples\\tool.exe", 100, L"");
  ASSERT_NE(entry, nullptr);
  EXPECT_TRUE(entry->IsOnServer());
  EXPECT_EQ(entry->GetClassification(), zel::pendra::Malicious);
  restarted.Kill();

  SqliteStore store((folder.path() / "data" / "pendra.db").string());
  const std::vector<Sighting> sightings = store.SightingsOf(raw_hash);
  // The host captured the file twice, before and after the restart, yet there is one sighting: the
  // same endpoint and file do not add up to a second row.
  ASSERT_EQ(sightings.size(), 1u);
  EXPECT_EQ(sightings[0].endpoint, "endpoint-C");
  EXPECT_EQ(store.SubmissionsOf(raw_hash).size(), 1u);

  // The entry and the module are objects whose code lives in the loaded library, so the last
  // references to them go before it is unloaded. The other way round, their destructors would run
  // code that is no longer mapped.
  entry.reset();
  module.reset();
  library.Unload();
}

// The library's result query against a server of a fleet: only with the
// server's fleet token in the module's settings does the host get a
// verdict; without it, or with another, the server refuses it (401) and the
// entry stays held; an endpoint an admin revoked gets 403. (What the module
// logs of a refused query is the result query's own test: the loaded
// library picks its log file once per process.)
TEST(PendraServerProgramTest, TheLibraryGetsItsVerdictOnlyWithTheFleetTokenAndNotOnceRevoked) {
  // Only queries are made here and nothing is uploaded, so unlike the tests that use zelSender
  // this one writes no registry.
  zel::testing::TestDataFolder data;
  TemporaryFolder folder;
  WriteText(folder.path() / "token", "program-test-token\n");
  ServerProcess server(PENDRA_SERVER_PATH, folder.path());
  ASSERT_TRUE(server.Start());
  const std::string token = server.fleet_token();
  ASSERT_EQ(token.size(), 64u);
  httplib::Client admin("127.0.0.1", server.port());
  admin.set_bearer_token_auth("program-test-token");
  // Returns false both when no answer came and when the server refused, so callers can assert on
  // it directly.
  const auto set_verdict = [&](const std::string& raw_hash) {
    const httplib::Result set = admin.Post(
        "/admin/v1/verdict", "{\"hash\":\"" + ToHex(raw_hash) + "\",\"verdict\":\"malicious\",\"reason\":\"test\"}",
        "application/json");
    return set && set->status == 200;
  };

  zel::testing::PendraLibrary library;
  std::shared_ptr<zel::pendra::IPendraModule> module = library.AcquirePendraModule();
  module->Initialize(L"A", L"B", L"endpoint-F");

  // The wrong tokens differ in kind: none at all, one of the right length with other characters,
  // and the first 63 of the 64 right ones. The last would get through a comparison that looked
  // only at the characters sent.
  const struct {
    const char* name;
    std::string settings_token;
    bool verdict;
  } cases[] = {
      {"no token", "", false},
      {"another token", std::string(64, 'a'), false},
      {"a prefix of the token", token.substr(0, 63), false},
      {"the fleet token", token, true},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new hash for each case, "file 0" to "file 3", so an answer from one case cannot stand in
    // for the next.
    const std::string raw_hash = Sha256Of("file " + std::to_string(n++));
    const zel::pendra::Hash hash(raw_hash.begin(), raw_hash.end());
    // The verdict exists before the host asks. An entry that stays unclassified therefore means
    // that the query was refused, not that there was nothing to tell.
    ASSERT_TRUE(set_verdict(raw_hash));
    // The module is already running: it has to pick up the changed settings for its next query
    // without being initialized again.
    data.WriteSettings(server.Settings(c.settings_token));
    zel::pendra::EntryRef entry = module->AddFile(hash, L"C:\\samples\\f.exe", 100, L"");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->GetClassification(), c.verdict ? zel::pendra::Malicious : zel::pendra::Unclassified);
    EXPECT_EQ(entry->IsOnServer(), c.verdict);
    module->RemoveFile(hash);
  }

  // The settings still hold the right token from the last case, so what the server refuses from
  // here on is the identity "endpoint-F", the one given to Initialize. The assertion only says
  // that an answer came; the look at the endpoint below shows that the revocation took effect.
  ASSERT_TRUE(admin.Post("/admin/v1/endpoint", R"({"identity":"endpoint-F","revoked":true,"reason":"test"})",
                         "application/json"));
  const std::string raw_hash = Sha256Of("file after the revocation");
  const zel::pendra::Hash hash(raw_hash.begin(), raw_hash.end());
  ASSERT_TRUE(set_verdict(raw_hash));
  zel::pendra::EntryRef entry = module->AddFile(hash, L"C:\\samples\\f.exe", 100, L"");
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->GetClassification(), zel::pendra::Unclassified);
  EXPECT_FALSE(entry->IsOnServer());

  // The revocation is recorded, and the malicious verdict still shows for the endpoint, so
  // revoking it does not wipe its history.
  const httplib::Result shown = admin.Get("/admin/v1/endpoint?identity=endpoint-F");
  ASSERT_TRUE(shown);
  EXPECT_NE(shown->body.find("\"revoked\":true"), std::string::npos) << shown->body;
  EXPECT_NE(shown->body.find("\"verdict\":\"malicious\""), std::string::npos) << shown->body;

  entry.reset();
  module.reset();
  library.Unload();
  server.Kill();
}

// The first automatic path: a file that matches an operator's YARA rule,
// captured through the library and uploaded by the real zelSender, is
// malicious without anyone deciding, and the host's entry says so; a file
// nothing matched waits; a file whose hash an imported deny list holds is
// malicious without a sample.
TEST(PendraServerProgramTest, AFileMatchingAYaraRuleIsMaliciousOnTheHostWithoutAnAnalyst) {
  zel::testing::TestDataFolder data;
  data.WriteRegistry(ZELSENDER_FOLDER);
  TemporaryFolder folder;
  WriteText(folder.path() / "token", "program-test-token\n");
  // The rules must be there before the server starts with their folder.
  testing::WriteYaraRules(folder.path() / "rules");
  ServerProcess server(PENDRA_SERVER_PATH, folder.path(), {"--yara-rules", (folder.path() / "rules").string()});
  ASSERT_TRUE(server.Start());
  data.WriteSettings(server.Settings(server.fleet_token()));
  httplib::Client admin("127.0.0.1", server.port());
  admin.set_bearer_token_auth("program-test-token");

  const std::string denied_content = "a file an operator's list denies";
  const std::string denied_hash = Sha256Of(denied_content);
  // The body has a comment line and one hash, and the answer must count 1: comments are skipped,
  // not imported. The space in the reason is written as %20 because it is part of the URL.
  const httplib::Result imported =
      admin.Post("/admin/v1/lists/import?list=deny&reason=incident%2042", "# from the incident\n" + ToHex(denied_hash) + "\n",
                 "text/plain");
  ASSERT_TRUE(imported);
  ASSERT_EQ(imported->status, 200) << imported->body;
  EXPECT_NE(imported->body.find("\"imported\":1"), std::string::npos) << imported->body;
  // "abc" is no SHA-256. The answer names the line, so an operator with a long list can find the
  // entry at fault.
  const httplib::Result bad_import = admin.Post("/admin/v1/lists/import?list=deny&reason=x", "abc\n", "text/plain");
  ASSERT_TRUE(bad_import);
  EXPECT_EQ(bad_import->status, 400);
  EXPECT_NE(bad_import->body.find("line 1: "), std::string::npos) << bad_import->body;

  zel::testing::PendraLibrary library;
  std::shared_ptr<zel::pendra::IPendraModule> module = library.AcquirePendraModule();
  module->Initialize(L"A", L"B", L"endpoint-C");
  // One file the host reports. `with_content` is false where only the hash and the size are sent;
  // `hash` is filled in by the loop that sends it and used again to look up the result.
  struct Sent {
    std::string content;
    bool with_content;
    zel::pendra::Hash hash;
  };
  // Later checks go by position: 0 matches the malicious rule, 1 matches none, and 2 is on the
  // deny list and sent without its content.
  std::vector<Sent> sent = {{std::string("MZ dropper ") + testing::kYaraMaliciousMark, true, {}},
                            {"MZ an ordinary tool", true, {}},
                            {denied_content, false, {}}};
  for (Sent& file : sent) {
    const std::string raw = Sha256Of(file.content);
    file.hash.assign(raw.begin(), raw.end());
    ASSERT_NE(module->AddFile(file.hash, L"C:\\samples\\file.exe", file.content.size(), L""), nullptr);
    korvo::submission::proto::SubmissionRequest request;
    request.set_hash(raw);
    request.set_file_name("file.exe");
    request.set_file_size(file.content.size());
    if (file.with_content) request.set_content(file.content);
    const std::string bytes = request.SerializeAsString();
    module->SendFileToServer(file.hash, reinterpret_cast<const uint8_t*>(bytes.data()),
                             static_cast<uint32_t>(bytes.size()));
  }
  // Gives an empty text when the request fails or is refused, so a search in it finds nothing and
  // the waits below simply try again.
  const auto analyses = [&](const Sent& file) {
    const httplib::Result answer =
        admin.Get("/admin/v1/analyses?hash=" + ToHex(std::string(file.hash.begin(), file.hash.end())));
    return answer && answer->status == 200 ? answer->body : std::string();
  };
  ASSERT_TRUE(WaitFor([&] { return analyses(sent[0]).find("\"verdict\":\"malicious\"") != std::string::npos; }))
      << analyses(sent[0]);
  // Fetched once, so the three expectations look at the same answer. The verdict has to name the
  // analyzer and the rule it came from, not just say malicious.
  const std::string matched = analyses(sent[0]);
  EXPECT_NE(matched.find("\"verdict_source\":\"analyzer:yara:PendraTestMalicious\""), std::string::npos) << matched;
  EXPECT_NE(matched.find("\"by\":\"analyzer:yara:PendraTestMalicious\""), std::string::npos) << matched;
  EXPECT_NE(matched.find("\"match\":\"PendraTestMalicious\""), std::string::npos) << matched;
  EXPECT_EQ(module->GetEntry(sent[0].hash)->GetClassification(), zel::pendra::Malicious);

  // No content was sent for this file, so no rule could have matched it; the verdict must come
  // from the deny list alone.
  ASSERT_TRUE(WaitFor([&] { return analyses(sent[2]).find("\"verdict\":\"malicious\"") != std::string::npos; }))
      << analyses(sent[2]);
  EXPECT_NE(analyses(sent[2]).find("\"by\":\"hash-list:deny\""), std::string::npos) << analyses(sent[2]);
  EXPECT_EQ(module->GetEntry(sent[2].hash)->GetClassification(), zel::pendra::Malicious);

  // Waiting for "no match" comes first: a null verdict also shows before the analysis has run, and
  // would then prove nothing.
  ASSERT_TRUE(WaitFor([&] { return analyses(sent[1]).find("\"outcome\":\"no match\"") != std::string::npos; }))
      << analyses(sent[1]);
  EXPECT_NE(analyses(sent[1]).find("\"verdict\":null"), std::string::npos) << analyses(sent[1]);
  EXPECT_EQ(module->GetEntry(sent[1].hash)->GetClassification(), zel::pendra::Unclassified);

  // Rules load again without a restart; rules that do not compile are
  // refused with their file, and those in use kept.
  WriteText(folder.path() / "rules" / "later.yar",
            "rule LaterRule { meta: verdict = \"malicious\" strings: $a = \"ordinary tool\" condition: $a }\n");
  const httplib::Result reloaded = admin.Post("/admin/v1/analyzers/reload", "", "text/plain");
  ASSERT_TRUE(reloaded);
  EXPECT_EQ(reloaded->status, 200) << reloaded->body;
  // One broken file refuses the whole reload with 422, and the answer names that file although the
  // others in the folder are good.
  WriteText(folder.path() / "rules" / "worse.yar", "rule {\n");
  const httplib::Result refused = admin.Post("/admin/v1/analyzers/reload", "", "text/plain");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 422);
  EXPECT_NE(refused->body.find("worse.yar:"), std::string::npos) << refused->body;

  server.Kill();
  module.reset();
  library.Unload();
}

// A missing file gives an empty text, so callers can poll for a log or a process that may not be
// there. It reads to the end of the stream rather than by size, because files in /proc report a
// size of 0.
std::string ReadText(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// pendra-server in a process whose id the test has, to send it signals;
// continued, killed and reaped whatever happens.
class SignalledServer {
 public:
  // The log receives the server's output, which the tests search for its messages and print when
  // something fails.
  SignalledServer(const std::vector<std::string>& arguments, const std::filesystem::path& log)
      : pid_(pendrad::platform::test::Spawn(arguments, log.string())) {}
  // A failed assertion can leave a test between -STOP and -CONT, so the process is continued
  // before it is ended. An id of 0 or less means that nothing was started, and signalling such an
  // id would reach a whole group of processes instead.
  ~SignalledServer() {
    if (pid_ <= 0) return;
    Signal("-CONT");
    pendrad::platform::test::Kill(pid_);
    pendrad::platform::test::WaitForExit(pid_, 5000);
  }
  // One object owns the process. A copy would end it twice, the second time by an id the system
  // may have given to another process.
  SignalledServer(const SignalledServer&) = delete;
  SignalledServer& operator=(const SignalledServer&) = delete;

  int pid() const { return pid_; }
  // Takes the name as /bin/kill does, with its dash: "-HUP". True means that the signal was sent,
  // not that the server has acted on it, so the tests wait for its effect in the log or in an
  // answer.
  bool Signal(const char* name) const {
    return zel::platform::RunProgram({"/bin/kill", name, std::to_string(pid_)}).exit_code == 0;
  }
  // The port it wrote to `port_file` once listening; 0 if it never did.
  static int PortOnceListening(const std::filesystem::path& port_file) {
    int port = 0;
    if (WaitFor([&] { return std::filesystem::exists(port_file); })) std::ifstream(port_file) >> port;
    return port;
  }

 private:
  const int pid_;
};

// SIGHUP loads the rules again, as the admin call does; rules that do not
// compile are refused with their file and the server goes on with those in
// use.
TEST(PendraServerProgramTest, ASighupLoadsTheRulesAgainAndBrokenRulesKeepThoseInUse) {
  TemporaryFolder folder;
  WriteText(folder.path() / "token", "program-test-token\n");
  testing::WriteYaraRules(folder.path() / "rules");
  // With --port 0 the system picks a free port, and the server writes its number to this file;
  // tests that run side by side do not collide.
  const std::filesystem::path port_file = folder.path() / "port";
  const std::filesystem::path log = folder.path() / "server.log";
  const SignalledServer server({PENDRA_SERVER_PATH, "--data", (folder.path() / "data").string(), "--port", "0",
                                 "--port-file", port_file.string(), "--admin-token-file",
                                 (folder.path() / "token").string(), "--yara-rules",
                                 (folder.path() / "rules").string(), "--quiet"},
                                log);
  ASSERT_GT(server.pid(), 0);
  const int port = SignalledServer::PortOnceListening(port_file);
  ASSERT_GT(port, 0) << ReadText(log);
  httplib::Client client("127.0.0.1", port);
  client.set_bearer_token_auth("program-test-token");
  const auto hang_up = [&] { return server.Signal("-HUP"); };

  // A file that no rule matches yet waits; the rule that comes later,
  // loaded by SIGHUP, decides it.
  const std::string content = "a file with the later-mark";
  // Submitted straight over HTTP, without the library, since this test is about the server's rules
  // only.
  korvo::submission::proto::SubmissionRequest request;
  request.set_hash(Sha256Of(content));
  request.set_file_name("later.exe");
  request.set_file_size(content.size());
  request.set_content(content);
  // Read after the port file has appeared; by then the server has made its token in the new data
  // folder.
  std::string fleet_token;
  std::ifstream(folder.path() / "data" / "fleet-token") >> fleet_token;
  const httplib::Result submitted = client.Post("/v1/submit", httplib::Headers{{"X-Pendra-Fleet-Token", fleet_token}},
                                                request.SerializeAsString(), "application/x-protobuf");
  ASSERT_TRUE(submitted);
  ASSERT_EQ(submitted->status, 200) << submitted->body;
  const std::string query = "/admin/v1/analyses?hash=" + ToHex(Sha256Of(content));
  const auto analyses = [&] {
    const httplib::Result answer = client.Get(query);
    return answer ? answer->body : std::string();
  };
  // The first analysis must have finished before the new rule is written. Otherwise the sample
  // might meet that rule on its first run, and the reload would not be what decided it.
  ASSERT_TRUE(WaitFor([&] { return analyses().find("\"outcome\":\"no match\"") != std::string::npos; })) << analyses();
  EXPECT_NE(analyses().find("\"verdict\":null"), std::string::npos) << analyses();

  WriteText(folder.path() / "rules" / "later.yar",
            "rule LaterRule { meta: verdict = \"malicious\" strings: $a = \"later-mark\" condition: $a }\n");
  // The rule is on file before the signal goes out, so the reload cannot miss it. The log line
  // shows that the reload happened, as sending the signal says nothing about that.
  ASSERT_TRUE(hang_up());
  ASSERT_TRUE(WaitFor([&] { return ReadText(log).find("pendra-server: rules reloaded") != std::string::npos; }))
      << ReadText(log);
  // The file is not submitted again: the reload itself must bring the waiting sample back to the
  // rules.
  EXPECT_TRUE(WaitFor([&] {
    return analyses().find("\"verdict_source\":\"analyzer:yara:LaterRule\"") != std::string::npos;
  })) << analyses();

  WriteText(folder.path() / "rules" / "broken.yar", "rule Broken { condition: $none }\n");
  ASSERT_TRUE(hang_up());
  // Both texts are needed: one says that the old rules stay, the other names the broken file and
  // its line.
  EXPECT_TRUE(WaitFor([&] {
    return ReadText(log).find("pendra-server: rules in use kept: ") != std::string::npos &&
           ReadText(log).find((folder.path() / "rules" / "broken.yar").string() + ":1: ") != std::string::npos;
  })) << ReadText(log);
  const httplib::Result health = client.Get("/healthz");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200);
}

// The ids of the analysis workers whose command line names `folder`.
std::vector<std::string> AnalysisWorkersOf(const std::filesystem::path& folder) {
  std::vector<std::string> ids;
  for (const std::filesystem::directory_entry& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string command = ReadText(entry.path() / "cmdline");
    // Arguments in cmdline are separated by zero bytes. With one on both sides the whole argument
    // must match, so the server's own "--analysis-workers" does not count. The length of 19, 17
    // characters and two zero bytes, has to be given: a plain literal would end at its first zero
    // byte, and an empty text is found in everything.
    if (command.find(std::string("\0--analysis-worker\0", 19)) != std::string::npos &&
        command.find(folder.string()) != std::string::npos) {
      ids.push_back(name);
    }
  }
  return ids;
}

// A worker that dies mid-sample, or breaks its memory limit, fails that
// sample's analysis; the server goes on and the next sample is decided by
// a fresh worker.
TEST(PendraServerProgramTest, AnAnalysisWorkerThatDiesOrBreaksItsMemoryLimitLeavesTheServerDecidingTheNextSample) {
  TemporaryFolder folder;
  WriteText(folder.path() / "token", "program-test-token\n");
  testing::WriteYaraRules(folder.path() / "rules");
  testing::WriteGreedyYaraRule(folder.path() / "rules");
  testing::LetWorkerAllocationsFailUnderSanitizers();
  // A single worker makes it certain which process holds the sample, and after it dies the next
  // sample can be decided only by a new one. The limit of 64 MB is for the greedy rule below.
  ServerProcess server(PENDRA_SERVER_PATH, folder.path(),
                       {"--yara-rules", (folder.path() / "rules").string(), "--analysis-workers", "1",
                        "--analysis-memory-limit-mb", "64"});
  ASSERT_TRUE(server.Start());
  httplib::Client client("127.0.0.1", server.port());
  client.set_bearer_token_auth("program-test-token");
  const auto submit = [&](const std::string& content) {
    korvo::submission::proto::SubmissionRequest request;
    request.set_hash(Sha256Of(content));
    request.set_file_name("sample.exe");
    request.set_file_size(content.size());
    request.set_content(content);
    const httplib::Result submitted =
        client.Post("/v1/submit", httplib::Headers{{"X-Pendra-Fleet-Token", server.fleet_token()}},
                    request.SerializeAsString(), "application/x-protobuf");
    return submitted && submitted->status == 200;
  };
  const auto analyses = [&](const std::string& content) {
    const httplib::Result answer = client.Get("/admin/v1/analyses?hash=" + ToHex(Sha256Of(content)));
    return answer ? answer->body : std::string();
  };
  const auto decided_malicious = [&](const std::string& content) {
    return WaitFor([&] { return analyses(content).find("\"verdict\":\"malicious\"") != std::string::npos; });
  };

  // Followed by 65,536 bytes, to keep the worker scanning long enough to be found and killed in
  // the middle of it.
  const std::string slow = std::string(testing::kYaraSlowStart) + std::string(64 << 10, 's');
  ASSERT_TRUE(submit(slow));
  std::vector<std::string> workers;
  // In /proc the state follows the command name in parentheses, so ") R " means running. An idle
  // worker would be asleep; this wait makes sure that the kill hits one at work on the sample. The
  // list is filled again on each try.
  ASSERT_TRUE(WaitFor([&] {
    workers = AnalysisWorkersOf(folder.path() / "rules");
    return workers.size() == 1 && ReadText("/proc/" + workers[0] + "/stat").find(") R ") != std::string::npos;
  })) << workers.size() << " workers";
  // SIGKILL is signal 9, the number the analysis must report as its cause.
  ASSERT_EQ(zel::platform::RunProgram({"/bin/kill", "-KILL", workers[0]}).exit_code, 0);
  ASSERT_TRUE(WaitFor([&] { return analyses(slow).find("worker ended by signal 9") != std::string::npos; }))
      << analyses(slow);
  // A failed analysis decides nothing: the file is neither malicious nor cleared, and its verdict
  // stays null.
  EXPECT_NE(analyses(slow).find("\"outcome\":\"failed\""), std::string::npos) << analyses(slow);
  EXPECT_NE(analyses(slow).find("\"verdict\":null"), std::string::npos) << analyses(slow);
  const std::string after_kill = std::string("after the kill ") + testing::kYaraMaliciousMark;
  ASSERT_TRUE(submit(after_kill));
  EXPECT_TRUE(decided_malicious(after_kill)) << analyses(after_kill);

  // 4 MiB of zeros is far below the limit by itself; it is the greedy rule's work on them that
  // breaks it.
  const std::string zeros(4u << 20, '\0');
  ASSERT_TRUE(submit(zeros));
  ASSERT_TRUE(WaitFor([&] { return analyses(zeros).find("memory limit") != std::string::npos; })) << analyses(zeros);
  EXPECT_NE(analyses(zeros).find("\"verdict\":null"), std::string::npos) << analyses(zeros);
  // The content differs from the earlier sample with the same mark, so it has a hash of its own
  // and cannot be answered with the verdict already given.
  const std::string after_memory = std::string("after the memory limit ") + testing::kYaraMaliciousMark;
  ASSERT_TRUE(submit(after_memory));
  EXPECT_TRUE(decided_malicious(after_memory)) << analyses(after_memory);
  const httplib::Result health = client.Get("/healthz");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200);
}

// A server whose workers are all held by connections that send nothing
// still answers a client that connects after them: it gets the next worker
// that comes free, not a place behind ten thousand idle connections.
TEST(PendraServerProgramTest, TenThousandIdleConnectionsLeaveItAnsweringTheNextClient) {
  TemporaryFolder folder;
  WriteText(folder.path() / "token", "idle-test-token\n");
  // The shell and the server each hold one descriptor a connection: both
  // raise their soft limit to the hard one, which must leave room.
  const std::string hard = zel::platform::RunProgram({"/bin/bash", "-c", "ulimit -Hn"}).output;
  // "unlimited" is looked for first, as std::stoull throws on text without a number. 10,100 is the
  // 10,000 connections and 100 more for what a process has open besides.
  if (hard.rfind("unlimited", 0) != 0 && std::stoull(hard) < 10100) {
    GTEST_SKIP() << "the hard limit on open files (" << hard.substr(0, hard.find('\n'))
                 << ") leaves no room for 10,000 connections";
  }
  ServerProcess server(PENDRA_SERVER_PATH, folder.path());
  ASSERT_TRUE(server.Start());
  // A shell holds them, one descriptor each, and is killed by its id; it
  // says "failed" when one cannot be opened.
  const std::filesystem::path open = folder.path() / "open";
  zel::platform::ChildProcess holder;
  // The script writes "open" only after the last connection is made. `exec sleep` then replaces
  // the shell under the same id and keeps its descriptors, so killing that one process closes all
  // the connections; if the test itself dies, they end with the sleep after five minutes.
  ASSERT_TRUE(holder.Start({"/bin/bash", "-c",
                            "ulimit -n \"$(ulimit -Hn)\"; for i in $(seq 10000); do exec {fd}<>/dev/tcp/127.0.0.1/" +
                                std::to_string(server.port()) + " || { echo failed > '" + open.string() +
                                "'; exit 1; }; done; echo open > '" + open.string() + "'; exec sleep 300"}));
  // About 1.5 ms a connection, far more on a busy machine: up to 3 minutes.
  for (int i = 0; i < 1800 && !std::filesystem::exists(open); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // Stays empty if the time ran out before the shell wrote anything, so all three outcomes are
  // told apart from success by one comparison.
  std::string said;
  std::ifstream(open) >> said;
  ASSERT_EQ(said, "open") << "the shell did not open 10,000 connections";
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

// Connections that send a request a byte at a time and connections that
// send nothing, more of them than the server has workers: the module's
// result query and the health check are still answered, and the server
// closes each slow one once its time for a request has run out.
TEST(PendraServerProgramTest, SlowAndIdleConnectionsStopNoAnswer) {
  TemporaryFolder folder;
  WriteText(folder.path() / "token", "slow-test-token\n");
  ServerProcess server(PENDRA_SERVER_PATH, folder.path());
  ASSERT_TRUE(server.Start());
  std::vector<std::unique_ptr<RawConnection>> idle;
  // The idle connections are opened before the slow ones and before the client's, so the queries
  // further down come after 130 others.
  for (int i = 0; i < 100; ++i) idle.push_back(std::make_unique<RawConnection>(server.port()));
  std::vector<std::unique_ptr<RawConnection>> drips;
  for (int i = 0; i < 30; ++i) drips.push_back(std::make_unique<RawConnection>(server.port()));
  for (const auto& connection : idle) ASSERT_TRUE(connection->connected());
  for (const auto& connection : drips) ASSERT_TRUE(connection->connected());

  // A request that never ends, one byte a second on every drip connection.
  const std::string request = "POST /v1/result HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Pendra-Fleet-Token: " +
                              server.fleet_token() + "\r\nX-Slow: " + std::string(4096, 'x');
  std::atomic<bool> dripping{true};
  // The second between bytes is slept in ten parts that look at `dripping`, so the join at the end
  // waits for about a tenth of a second, not a whole one.
  std::thread dripper([&] {
    for (size_t at = 0; dripping && at < request.size(); ++at) {
      for (const auto& connection : drips) connection->Send(std::string(1, request[at]));
      for (int tick = 0; dripping && tick < 10; ++tick) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });

  korvo::incidentservice::proto::IncidentRequest query;
  query.set_hash(Sha256Of("slow clients"));
  query.set_client_identity("host-slow");
  // The result query travels inside a versioned envelope: the inner message is serialized first
  // and becomes its body.
  korvo::vesk::proto::Request envelope;
  envelope.set_version(korvo::vesk::proto::ENVELOPE_V1);
  envelope.set_body(query.SerializeAsString());
  httplib::Client client("127.0.0.1", server.port());
  client.set_connection_timeout(std::chrono::seconds(30));
  client.set_read_timeout(std::chrono::seconds(30));
  const httplib::Result answer = client.Post("/v1/result", {{"X-Pendra-Fleet-Token", server.fleet_token()}},
                                             envelope.SerializeAsString(), "application/x-protobuf");
  ASSERT_TRUE(answer) << httplib::to_string(answer.error());
  EXPECT_EQ(answer->status, 200) << answer->body;
  // The body is compared as a whole: being under load must not change the answer for an unknown
  // hash.
  EXPECT_EQ(answer->body, NotFoundAnswer(query.hash(), 10000));
  const httplib::Result health = client.Get("/healthz");
  ASSERT_TRUE(health) << httplib::to_string(health.error());
  EXPECT_EQ(health->status, 200);

  // A slow sender must be closed although bytes keep coming, so a time-out that starts again with
  // each byte would not pass this.
  EXPECT_TRUE(drips.front()->ClosedWithin(std::chrono::seconds(60)))
      << "a request sent a byte at a time was never cut off";
  EXPECT_TRUE(idle.back()->ClosedWithin(std::chrono::seconds(60))) << "a connection that sends nothing was never closed";
  // The thread uses the connections and the flag of this function, so it is stopped and joined
  // before they go out of scope.
  dripping = false;
  dripper.join();
  server.Kill();
}

// A fleet's endpoints that connect at once, while the server is busy, are
// queued by the kernel rather than dropped to try again a second later:
// connections made while the server is stopped all complete.
TEST(PendraServerProgramTest, ConnectionsMadeWhileTheServerIsBusyAreQueuedNotDropped) {
  TemporaryFolder folder;
  WriteText(folder.path() / "token", "backlog-test-token\n");
  const std::filesystem::path port_file = folder.path() / "port";
  const std::filesystem::path log = folder.path() / "server.log";
  const SignalledServer server({PENDRA_SERVER_PATH, "--data", (folder.path() / "data").string(), "--port", "0",
                                 "--port-file", port_file.string(), "--admin-token-file",
                                 (folder.path() / "token").string(), "--quiet"},
                                log);
  ASSERT_GT(server.pid(), 0);
  const int port = SignalledServer::PortOnceListening(port_file);
  ASSERT_GT(port, 0) << ReadText(log);
  // A stopped process accepts nothing, so a connection made now is completed by the kernel alone
  // and waits in the listen queue. That stands in for a busy server without depending on timing.
  ASSERT_TRUE(server.Signal("-STOP"));
  std::vector<std::unique_ptr<RawConnection>> connections;
  // Ends at the first connection that fails, so a queue that is too short costs one wait of 3
  // seconds instead of one for each connection left. The failed one is in the list as well but
  // adds nothing to the count.
  while (connections.size() < 200) {
    connections.push_back(std::make_unique<RawConnection>(port, std::chrono::seconds(3)));
    if (!connections.back()->connected()) break;
  }
  ASSERT_TRUE(server.Signal("-CONT"));
  size_t made = 0;
  for (const auto& connection : connections) made += connection->connected() ? 1 : 0;
  EXPECT_EQ(made, 200u) << "connections beyond the listen backlog were dropped";
  httplib::Client client("127.0.0.1", port);
  client.set_connection_timeout(std::chrono::seconds(10));
  client.set_read_timeout(std::chrono::seconds(30));
  // The queued connections are still open, and the continued server has to answer one more client
  // after them.
  const httplib::Result health = client.Get("/healthz");
  ASSERT_TRUE(health) << httplib::to_string(health.error());
  EXPECT_EQ(health->status, 200);
}

// An event stream that connects while the server starts is told to come
// again, rather than served on the thread that accepts connections, which
// it would hold, with every connection after it, for as long as it is open.
// Connections are tried from before the server listens, so that one comes
// before the server's own first request.
TEST(PendraServerProgramTest, AnEventStreamThatConnectsAsTheServerStartsHoldsNoOneElse) {
  TemporaryFolder folder;
  WriteText(folder.path() / "token", "start-test-token\n");
  // The token is set by the test, not made by the server, because the request below needs it
  // before the server runs.
  WriteText(folder.path() / "fleet", "start-test-fleet\n");
  // A free port: httplib closes its socket only on a stop of a server that
  // runs.
  int port = 0;
  {
    httplib::Server probe;
    port = probe.bind_to_any_port("127.0.0.1");
    std::thread listening([&] { probe.listen_after_bind(); });
    while (!probe.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Stopping closes the socket and frees the port, which the test has to know in advance: the
    // knocker tries it before the server is even started.
    probe.stop();
    listening.join();
  }
  ASSERT_GT(port, 0);
  std::unique_ptr<RawConnection> early;  // the knocker's until it is joined
  std::atomic<bool> knocking{true};
  std::atomic<bool> knocked{false};
  std::thread knocker([&] {
    while (knocking && !knocked) {
      // While nothing listens the attempt fails and the loop tries again, so the first one to
      // succeed comes as early as the server can take it. `early` is set before `knocked`, which
      // tells the main thread that it is there.
      auto connection = std::make_unique<RawConnection>(port, std::chrono::milliseconds(500));
      if (connection->connected()) {
        connection->Send("GET /v1/events?identity=early HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                         "X-Pendra-Fleet-Token: start-test-fleet\r\n\r\n");
        early = std::move(connection);
        knocked = true;
      }
    }
  });
  const std::filesystem::path log = folder.path() / "server.log";
  const SignalledServer server({PENDRA_SERVER_PATH, "--data", (folder.path() / "data").string(), "--port",
                                 std::to_string(port), "--admin-token-file", (folder.path() / "token").string(),
                                 "--fleet-token-file", (folder.path() / "fleet").string(), "--quiet"},
                                log);
  // The result is not looked at here: if no connection came, `early` is empty and the assertion
  // below shows the log.
  WaitFor([&] { return knocked.load(); });
  // Ends the loop even if no attempt succeeded. The join comes before the first assertion, because
  // leaving the function with the thread still running would end the whole test program.
  knocking = false;
  knocker.join();
  ASSERT_GT(server.pid(), 0);
  ASSERT_TRUE(early) << ReadText(log);
  httplib::Client client("127.0.0.1", port);
  client.set_connection_timeout(std::chrono::seconds(10));
  client.set_read_timeout(std::chrono::seconds(20));
  // Asked while the early stream is still open: if that stream held the accepting thread, this
  // request would run into its time-out.
  const httplib::Result health = client.Get("/healthz");
  ASSERT_TRUE(health) << httplib::to_string(health.error()) << "\n" << ReadText(log);
  EXPECT_EQ(health->status, 200);
  bool closed = false;
  // Either answer is right, depending on the moment the stream got in: 503 while the server was
  // still starting, 200 once it could serve it as usual.
  const std::string answer = early->ReadAnswer(std::chrono::seconds(10), &closed);
  EXPECT_TRUE(answer.rfind("HTTP/1.1 503", 0) == 0 || answer.rfind("HTTP/1.1 200", 0) == 0) << answer;
}

// Requests no client of the server's would send: each gets a 4xx or a
// closed connection, and the server answers the next request.
TEST(PendraServerProgramTest, MalformedRequestsGetA4xxOrAClosedConnection) {
  TemporaryFolder folder;
  WriteText(folder.path() / "token", "raw-test-token\n");
  ServerProcess server(PENDRA_SERVER_PATH, folder.path());
  ASSERT_TRUE(server.Start());
  const std::string big_header(20000, 'x');
  // With the fleet token, so that what is refused is the request itself.
  const std::string host = "Host: x\r\nX-Pendra-Fleet-Token: " + server.fleet_token() + "\r\n";
  // Only the start of the status line is compared, as the wording after the number does not
  // matter. The announced 1 GiB must be refused on its headers, since no body is ever sent; the
  // body cut short is different, because the server has to wait for the rest first.
  const struct {
    const char* name;
    std::string bytes;
    const char* answer;  // the status line's start, or "" for any 4xx or a closed connection
  } cases[] = {
      {"a request line of garbage", "\x01\x02 not http at all\r\n\r\n", "HTTP/1.1 400"},
      // Refused once the read time-out (10 s) passes without the rest.
      {"a body cut short", "POST /v1/result HTTP/1.1\r\n" + host + "Content-Length: 100\r\n\r\nshort",
       "HTTP/1.1 400"},
      {"a body of 1 GiB announced", "POST /v1/result HTTP/1.1\r\n" + host + "Content-Length: 1073741824\r\n\r\n",
       "HTTP/1.1 413"},
      {"a length that is no number", "POST /v1/result HTTP/1.1\r\n" + host + "Content-Length: lots\r\n\r\n",
       "HTTP/1.1 400"},
      {"a header of 20,000 bytes", "GET /healthz HTTP/1.1\r\nHost: x\r\nX-Big: " + big_header + "\r\n\r\n", ""},
      {"a chunked body with a bad chunk size",
       "POST /v1/result HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\nzz\r\n", "HTTP/1.1 400"},
      {"an empty envelope", "POST /v1/result HTTP/1.1\r\n" + host + "Content-Length: 0\r\nConnection: close\r\n\r\n",
       "HTTP/1.1 400"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawConnection connection(server.port());
    ASSERT_TRUE(connection.connected());
    connection.Send(c.bytes);
    bool closed = false;
    // 25 seconds leave room for the case that is refused only after the server's read time-out of
    // 10 seconds.
    const std::string answer = connection.ReadAnswer(std::chrono::seconds(25), &closed);
    if (*c.answer) {
      // The status line as soon as it comes.
      EXPECT_EQ(answer.compare(0, strlen(c.answer), c.answer), 0) << answer;
    } else {
      // A server may close without a word here, but then nothing at all may have been sent: a
      // partial answer or another status fails.
      EXPECT_TRUE(answer.compare(0, 10, "HTTP/1.1 4") == 0 || (closed && answer.empty())) << answer;
    }
    // Where a case accepts more than one outcome, the test's output shows which one it was.
    std::cout << c.name << ": " << (answer.empty() ? std::string("closed") : answer.substr(0, answer.find('\r')))
              << std::endl;
    // A new client on a new connection after each case, so damage done by one request shows at
    // that case and not at a later one.
    httplib::Client next("127.0.0.1", server.port());
    const httplib::Result health = next.Get("/healthz");
    ASSERT_TRUE(health);
    EXPECT_EQ(health->status, 200);
  }
  server.Kill();
}

}  // namespace
}  // namespace pendra::server
