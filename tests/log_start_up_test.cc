// What a host process's log says about its own configuration when it
// starts: the minimum level by name or number, a level that names none on
// standard error, and a settings file that is not there as a warning.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "framework/utils/platform/run_program.h"
#include "testing/scoped_environment_variable.h"
#include "tests/host_process_test.h"

namespace zel {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string, so a host that wrote no log shows up as
// text in which nothing is found.
std::string FileText(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The leading 1 is the line's level, so a match proves both the message and the level it was
// logged at.
constexpr char kCaptureLine[] = " 1 pendra: File added to pendra. Hash: ";
// Stops at the opening quote, so it matches the notice whatever value follows.
constexpr char kLevelNotice[] = "zeltrace: PENDRA_LOG_LEVEL \"";

class LogStartUpTest : public testing::HostProcessTest {
 protected:
  LogStartUpTest() : HostProcessTest(LOG_HOST_PATH) {}

  // One host process capturing 16 files, each with its level-1 line; what
  // it printed.
  std::string CaptureInAHost() {
    // The log is removed first so that what a test reads afterwards comes from this host alone;
    // the error code overload does not throw if the removal fails.
    std::error_code ignored;
    fs::remove(data.log_file(), ignored);
    const platform::ProgramResult result = platform::RunProgram({LOG_HOST_PATH, "capture", "0", "1", "1"});
    EXPECT_EQ(result.exit_code, 0) << result.output;
    return result.output;
  }
};

TEST_F(LogStartUpTest, TheMinimumLevelIsANameOrANumberAndAnyOtherValueIsReportedOnStandardError) {
  // The capture line has level 1, so it stays for a minimum of 0 or 1 and goes for 2 and above:
  // "3" drops it. A value that names no level, such as "warn" or "1x", keeps it and is reported,
  // while an empty value keeps it unreported.
  const struct {
    const char* value;
    bool keeps_level_1;
    bool reported;
  } cases[] = {
      {"", true, false},       {"debug", true, false},  {"info", true, false},     {"notice", false, false},
      {"warning", false, false}, {"WARNING", false, false}, {"Error", false, false}, {"3", false, false},
      {"1", true, false},      {"warn", true, true},    {"loud", true, true},      {"1x", true, true},
      {"99999999999", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("PENDRA_LOG_LEVEL=") + c.value);
    // Must be set before the host starts, since the host reads the level from its environment.
    const testing::ScopedEnvironmentVariable level("PENDRA_LOG_LEVEL", c.value);
    const std::string output = CaptureInAHost();
    const std::string log = FileText(data.log_file());
    EXPECT_EQ(log.find(kCaptureLine) != std::string::npos, c.keeps_level_1) << log;
    const size_t notice = output.find(kLevelNotice);
    EXPECT_EQ(notice != std::string::npos, c.reported) << output;
    if (c.reported) {
      EXPECT_NE(output.find(kLevelNotice + std::string(c.value) +
                            "\" names no level, so the log keeps every line; levels: debug (0), info (1), "
                            "notice (2), warning (3), error (4), or a whole number"),
                std::string::npos)
          << output;
      EXPECT_NE(log.find(" 3 zeltrace: PENDRA_LOG_LEVEL \"" + std::string(c.value) + "\" names no level"),
                std::string::npos)
          << log;
    }
  }
}

TEST_F(LogStartUpTest, ALogWithoutASettingsFileBeginsWithAWarningThatNamesIt) {
  // With the settings file that SetUp wrote, the warning must be absent.
  CaptureInAHost();
  EXPECT_EQ(FileText(data.log_file()).find("No settings file"), std::string::npos)
      << "the settings file is there";

  const fs::path missing = data.root() / "nowhere" / "settings.json";
  const testing::ScopedEnvironmentVariable settings("PENDRA_SETTINGS_FILE", missing.string());
  CaptureInAHost();
  const std::string log = FileText(data.log_file());
  const std::string warning = " 3 zeltrace: No settings file at " + missing.string() +
                              ": every setting takes its default, the incident server's among them, until it is "
                              "there (PENDRA_SETTINGS_FILE names another)\n";
  const size_t at = log.find(warning);
  // Stops here when nothing was found, as the sum below would wrap around on npos.
  ASSERT_NE(at, std::string::npos) << log;
  // The warning ends in its own line break, at + size - 1. With at 20 and a size of 200 that is
  // 219, and an earlier first break would mean another line came before.
  EXPECT_EQ(log.find('\n'), at + warning.size() - 1) << "the warning is the log's first line:\n" << log;
}

}  // namespace
}  // namespace zel
