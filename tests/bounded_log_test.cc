// The module's log as host processes meet it: bounded by its size limit and
// its number of files while several processes capture at full speed, one
// line per logged call whatever the text holds, and never a reason for a
// capture to fail.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "framework/utils/platform/child_process.h"
#include "framework/utils/platform/environment.h"
#include "tests/host_process_test.h"

namespace zel {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> Lines(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class BoundedLogTest : public testing::HostProcessTest {
 protected:
  BoundedLogTest() : HostProcessTest(LOG_HOST_PATH) {}

  static void ExpectCapturedAll(platform::ChildProcess& host) {
    const platform::ChildExit exit = host.Wait();
    EXPECT_TRUE(exit.exited && exit.code == 0) << "the host ended with " << exit.code;
  }
};

// Two processes of four threads capture at once, with a 100 kB limit and
// three files from the settings file: the files rotate, no other file
// appears beside them, and every line in them is whole.
TEST_F(BoundedLogTest, HeavyCaptureOfTwoProcessesStaysWithinTheLimitTimesTheFilesKept) {
  constexpr int64_t kMaxBytes = 100000;
  constexpr int kKeep = 3;
  UseSettings(", \"korvodef://config/Zeltrace/MaxBytes\": " + std::to_string(kMaxBytes) +
              ", \"korvodef://config/Zeltrace/KeepFiles\": " + std::to_string(kKeep));
  std::vector<platform::ChildProcess> hosts;
  for (int process = 0; process < 2; ++process) hosts.push_back(StartHost({"capture", std::to_string(process), "4", "60"}));
  for (platform::ChildProcess& host : hosts) ExpectCapturedAll(host);

  const std::regex shape(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z \d+ \d+ (pendra|vesk): .+)");
  int64_t total = 0;
  size_t longest = 0;
  std::vector<fs::path> logs;
  for (const auto& item : fs::directory_iterator(data.root())) {
    if (item.path().filename().string().rfind("pendra.log", 0) == 0) logs.push_back(item.path());
  }
  for (const fs::path& log : logs) {
    for (const std::string& line : Lines(log)) {
      EXPECT_TRUE(std::regex_match(line, shape)) << log << ": " << line;
      longest = std::max(longest, line.size() + 1);
    }
    total += static_cast<int64_t>(fs::file_size(log));
  }
  std::sort(logs.begin(), logs.end());
  EXPECT_EQ(logs, (std::vector<fs::path>{data.log_file(), data.root() / "pendra.log.1", data.root() / "pendra.log.2"}))
      << "the captures wrote less than the files hold, or a file beyond the kept ones stayed";
  // Past the limit only by a line of the other process that raced a rotation.
  for (const fs::path& log : logs) EXPECT_LE(static_cast<int64_t>(fs::file_size(log)), kMaxBytes + static_cast<int64_t>(longest)) << log;
  EXPECT_LE(total, kMaxBytes * kKeep + static_cast<int64_t>(kKeep * longest));
}

TEST_F(BoundedLogTest, APathWithALineBreakAndAnEscapeLogsOneEscapedLine) {
  platform::ChildProcess host = StartHost({"odd-path"});
  ExpectCapturedAll(host);
  int added = 0;
  for (const std::string& line : Lines(data.log_file())) {
    EXPECT_EQ(line.find('\x1B'), std::string::npos) << line;
    EXPECT_TRUE(std::regex_search(line, std::regex(R"(^\d{4}-\d\d-\d\dT)"))) << "a line cut in two: " << line;
    if (line.find("File added to pendra.") != std::string::npos) {
      ++added;
      EXPECT_NE(line.find(", Path: C:\\odd\\nname\\x1B[31m.exe"), std::string::npos) << line;
    }
  }
  EXPECT_EQ(added, 1);
}

// The log's folder cannot be made, or the log is a folder: the host logs
// nothing there and every capture returns.
TEST_F(BoundedLogTest, ALogThatCannotBeWrittenFailsNoCapture) {
  std::ofstream(data.root() / "blocker") << "a file where the log's folder would be";
  fs::create_directories(data.root() / "a folder");
  for (const fs::path& log : {data.root() / "blocker" / "logs" / "pendra.log", data.root() / "a folder"}) {
    platform::SetEnvironmentVariable("PENDRA_LOG_FILE", log.string());
    platform::ChildProcess host = StartHost({"capture", "0", "2", "3"});
    ExpectCapturedAll(host);
  }
}

}  // namespace
}  // namespace zel
