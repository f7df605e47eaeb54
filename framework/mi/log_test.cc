/*
 * Writes lines through the logging functions and compares them with the text that reached the
 * program's log. The first two tests go through the logging library itself and check the finished
 * lines, including number and character conversion. The last one puts in a log module without a
 * logger and expects the log to stay empty.
 */
#include "framework/mi/log.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "framework/utils/text.h"
#include "testing/process_log.h"
#include "zel/log/log_module.h"
#include "zel/pendra/classification.h"

namespace zel::mi {
namespace {

// The log module is process-wide and settled at its first use: the
// program's log is one file for the whole run (tests/process_log.h), and
// each test reads what was written after it began.
class LogTest : public ::testing::Test {
 protected:
  // The text after "<time> <thread> " of each line.
  std::vector<std::string> Lines() const {
    std::istringstream in(log_.Text());
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
      // Finds the second space and keeps what follows it, so "T 7 1 vesk: x" becomes "1 vesk: x".
      // With fewer than two spaces the search gives npos, npos + 1 wraps to 0, and the whole line
      // is kept.
      const size_t thread_end = line.find(' ', line.find(' ') + 1);
      lines.push_back(line.substr(thread_end + 1));
    }
    return lines;
  }

  zel::testing::ProcessLog log_;
};

// Stands for the logging library with logging off: it hands out no logger.
class LoggingOff : public log::ILogModule {
 public:
  // The empty logger is what makes the logging functions drop a line.
  void GetLogger(std::shared_ptr<log::ILogger>& logger) override { logger.reset(); }
};

TEST_F(LogTest, TheModulesLinesReachTheLog) {
  const std::wstring hash = to_hex({0x00, 0xAB, 0xCD, 0xEF}, false);
  const std::wstring path = L"C:\\Temp\\Gr\u00FC\u00DFe.exe";

  log_line(1, kPendraChannel) << L"File added to pendra. Hash: " << hash << L", Path: " << path;
  log_line(1, kPendraChannel) << L"File resolved to " << pendra::Malicious << L". Hash: " << hash;
  log_line(0, kPendraChannel) << L"In OnPushNotification";
  log_formatted(1, kVeskChannel, L"sending vesk transaction to %s", L"http://127.0.0.1:8714/v1/result");
  log_formatted(1, kVeskChannel, L"vesk transaction finished with status %u", 200u);
  // The context is written before the exception's message, joined by a colon, as the last expected
  // line shows.
  log_exception(kExceptionLevel, kPendraChannel, std::runtime_error("connection refused"),
                "Cannot get data from Incident server");

  // The log is UTF-8, so each of the two non-ASCII letters in the path takes two bytes. The
  // literal is split before "e.exe" because the e would otherwise be read as another hex digit of
  // \x9F.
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
  // No separator goes between pieces: -1, 42, 1, 4000000000 and the enumerator's -1 join to
  // "-14214000000000-1". The value 4000000000 does not fit a signed 32-bit integer, so a narrowing
  // conversion would show. The temporary dies at the semicolon, which writes the line before it is
  // read back.
  log_line(0, kPendraChannel) << L"a" << L'b' << std::wstring(L"c") << "d" << std::string("e") << -1 << 42u
                              << int64_t{1} << 4000000000LL << pendra::Unclassified;
  EXPECT_EQ(Lines(), std::vector<std::string>{"0 pendra: abcde-14214000000000-1"});
}

TEST_F(LogTest, WithLoggingOffLinesAreDropped) {
  // Stays installed until the end of the test, so all three ways of logging meet the empty logger.
  testing::ScopedLogModuleOverride off(std::make_shared<LoggingOff>());
  log_line(1, kPendraChannel) << L"File enabled. Hash: " << L"00";
  log_formatted(1, kVeskChannel, L"vesk transaction finished with status %u", 200u);
  log_exception(kExceptionLevel, kPendraChannel, std::runtime_error("x"), "context");
  EXPECT_EQ(log_.Text(), "");
}

}  // namespace
}  // namespace zel::mi
