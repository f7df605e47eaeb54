#include "framework/mi/log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "framework/utils/platform/process_environment.h"
#include "framework/utils/text.h"
#include "zel/pendra/classification.h"

namespace zel::mi {
namespace {

namespace fs = std::filesystem;

// The log module is process-wide and settled at its first use, so each test
// points the environment at its own log before logging anything (each test
// runs in a process of its own).
class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("zel_mi_log_test_" + std::to_string(std::random_device{}()));
    log_path_ = folder_ / "pendra.log";
    platform::SetEnvironmentVariable("PENDRA_LOG_STDERR", "");
    platform::SetEnvironmentVariable("PENDRA_LOG_LEVEL", "");
  }
  void TearDown() override { fs::remove_all(folder_); }

  // The text after "<time> <thread> " of each line.
  std::vector<std::string> Lines() const {
    std::ifstream in(log_path_, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
      const size_t thread_end = line.find(' ', line.find(' ') + 1);
      lines.push_back(line.substr(thread_end + 1));
    }
    return lines;
  }

  fs::path folder_;
  fs::path log_path_;
};

TEST_F(LogTest, TheModulesLinesReachTheLog) {
  platform::SetEnvironmentVariable("PENDRA_LOG_FILE", log_path_.string());
  const std::wstring hash = to_hex({0x00, 0xAB, 0xCD, 0xEF}, false);
  const std::wstring path = L"C:\\Temp\\Gr\u00FC\u00DFe.exe";

  log_line(1, kPendraChannel) << L"File added to pendra. Hash: " << hash << L", Path: " << path;
  log_line(1, kPendraChannel) << L"File resolved to " << pendra::Malicious << L". Hash: " << hash;
  log_line(0, kPendraChannel) << L"In OnPushNotification";
  log_formatted(1, kVeskChannel, L"sending vesk transaction to %s", L"http://127.0.0.1:8714/v1/result");
  log_formatted(1, kVeskChannel, L"vesk transaction finished with status %u", 200u);
  log_exception(kExceptionLevel, kPendraChannel, std::runtime_error("connection refused"),
                "Cannot get data from Incident server");

  const std::vector<std::string> expected = {
      "1 pendra: File added to pendra. Hash: 00ABCDEF, Path: C:\\Temp\\Gr\xC3\xBC\xC3\x9F" "e.exe",
      "1 pendra: File resolved to 2. Hash: 00ABCDEF",
      "0 pendra: In OnPushNotification",
      "1 vesk: sending vesk transaction to http://127.0.0.1:8714/v1/result",
      "1 vesk: vesk transaction finished with status 200",
      "4 pendra: Cannot get data from Incident server: connection refused",
  };
  EXPECT_EQ(Lines(), expected);
}

TEST_F(LogTest, PiecesOfEveryKindStreamIntoOneLine) {
  platform::SetEnvironmentVariable("PENDRA_LOG_FILE", log_path_.string());
  log_line(0, kPendraChannel) << L"a" << L'b' << std::wstring(L"c") << "d" << std::string("e") << -1 << 42u
                              << int64_t{1} << 4000000000LL << pendra::Unclassified;
  EXPECT_EQ(Lines(), std::vector<std::string>{"0 pendra: abcde-14214000000000-1"});
}

TEST_F(LogTest, WithLoggingOffLinesAreDropped) {
  platform::SetEnvironmentVariable("PENDRA_LOG_FILE", "off");
  log_line(1, kPendraChannel) << L"File enabled. Hash: " << L"00";
  log_formatted(1, kVeskChannel, L"vesk transaction finished with status %u", 200u);
  log_exception(kExceptionLevel, kPendraChannel, std::runtime_error("x"), "context");
  EXPECT_FALSE(fs::exists(folder_));
}

}  // namespace
}  // namespace zel::mi
