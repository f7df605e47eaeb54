// A host written in C, built by the C compiler against pendra_c.h alone,
// capturing a file against the reference server on 127.0.0.1: submitted by
// the real submitter, classified by the server, exported, imported and
// removed, over two runs of the host on one store.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "framework/utils/platform/child_process.h"
#include "testing/test_data_folder.h"
#include "testing/wait_for.h"
#include "tools/incident-server/incident_server.h"

namespace zel {
namespace {

std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

TEST(CHost, CapturesAFileAndReadsItsVerdict) {
  testing::TestDataFolder data;
  data.WriteRegistry(ZELSENDER_FOLDER);
  tools::IncidentServerOptions options;
  options.analysis_time = std::chrono::milliseconds(0);
  options.verdict = 1;
  tools::IncidentServer server(options);
  server.Start();
  data.WriteServerSettings(server.address());
  const std::string hash(32, '\x5C');
  const auto run = [&](const char* command) {
    const std::filesystem::path report = data.root() / command;
    platform::ChildProcess host;
    EXPECT_TRUE(host.Start({C_HOST_PATH, command, report.string()}));
    const platform::ChildExit exit = host.Wait();
    EXPECT_TRUE(exit.exited && exit.code == 0) << command << " ended with " << exit.code << ": " << ReadAll(report);
    return ReadAll(report);
  };

  EXPECT_EQ(run("capture"),
            "added C:\\samples\\\xC3\xA4.exe\n"
            "classification -1, on server 0, should submit 1\n"
            "the added entry kept: inserted count 1\n"
            "submitted\n");
  ASSERT_TRUE(server.Lookup(hash));
  EXPECT_EQ(server.Lookup(hash)->client_identity, "c-host identity");
  ASSERT_TRUE(testing::WaitFor([&] { return server.Lookup(hash)->submissions == 1; })) << "never submitted";

  const std::string verdict = run("verdict");
  EXPECT_EQ(verdict.rfind("resolved 1, on server 1\n"
                          "classification 1, on server 1, should submit 0\n"
                          "export ",
                          0),
            0u)
      << verdict;
  // The record's writer escapes what is not ASCII and lists the hash's bytes.
  EXPECT_NE(verdict.find("\"file_paths\":[\"C:\\\\samples\\\\\\u00e4.exe\"]"), std::string::npos) << verdict;
  std::string bytes;
  for (int i = 0; i < 32; ++i) bytes += i == 0 ? "92" : ",92";
  EXPECT_NE(verdict.find("\"hash\":[" + bytes + "]"), std::string::npos) << verdict;
  const size_t imported = verdict.find("}]\nimported 1, same hash 1\n");
  ASSERT_NE(imported, std::string::npos) << verdict;
  EXPECT_EQ(verdict.substr(imported + 3), "imported 1, same hash 1\nremoved\nentry after removal none\n");
  // The length the library gave counts the text and its line break.
  const size_t export_line = verdict.find("export ") + 7;
  const size_t text = verdict.find(" bytes: ", export_line) + 8;
  EXPECT_EQ(verdict.substr(export_line, text - 8 - export_line), std::to_string(imported + 3 - text));
  EXPECT_EQ(server.Lookup(hash)->submissions, 1u);
}

// The module's broken precondition reaches the C host as a fatal status
// with the module's message, and the host goes on to its own end.
TEST(CHost, UseBeforeInitializationIsFatal) {
  testing::TestDataFolder data;
  const std::filesystem::path report = data.root() / "report";
  platform::ChildProcess host;
  ASSERT_TRUE(host.Start({C_HOST_PATH, "uninitialized", report.string()}));
  const platform::ChildExit exit = host.Wait();
  EXPECT_TRUE(exit.exited);
  EXPECT_EQ(exit.code, 1);
  EXPECT_EQ(ReadAll(report), "failed add 3 -1 Pendra used without initialization.\n");
}

}  // namespace
}  // namespace zel
