/*
 * Runs the process-wide log module once against a real environment: the variables are set, the
 * module is acquired, and the log file is read back.
 */
#include "components/zeltrace/module.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "framework/utils/platform/environment.h"

namespace zel::log::detail {
namespace {

namespace fs = std::filesystem;

TEST(AcquireLogModuleTest, OneModuleForTheProcessWritingWhereTheEnvironmentSays) {
  const fs::path folder =
      fs::temp_directory_path() / ("zeltrace_module_test_" + std::to_string(std::random_device{}()));
  const fs::path log_path = folder / "own" / "trace.log";
  // The variables have to be set before the first AcquireLogModule of the process, which reads
  // them once and keeps its module for good; a test that acquired it earlier would fix another
  // file.
  platform::SetEnvironmentVariable("PENDRA_LOG_FILE", log_path.string());
  platform::SetEnvironmentVariable("PENDRA_LOG_STDERR", "");
  platform::SetEnvironmentVariable("PENDRA_LOG_LEVEL", "1");
  // A settings file that is there: without one the log begins with a warning.
  const fs::path settings_path = folder / "settings.json";
  fs::create_directories(folder);
  std::ofstream(settings_path) << "{}";
  platform::SetEnvironmentVariable("PENDRA_SETTINGS_FILE", settings_path.string());

  const std::shared_ptr<ILogModule> module = AcquireLogModule();
  ASSERT_TRUE(module);
  EXPECT_EQ(AcquireLogModule(), module);

  std::shared_ptr<ILogger> logger;
  module->GetLogger(logger);
  ASSERT_TRUE(logger);
  logger->WriteText(0, "pendra", L"below the minimum");
  logger->WriteText(1, "pendra", L"In OnPushNotification");

  std::ifstream in(log_path);
  std::string line, last;
  int count = 0;
  while (std::getline(in, line)) {
    last = line;
    ++count;
  }
  // One line means that neither the level 0 text nor a start-up notice was written.
  EXPECT_EQ(count, 1);
  EXPECT_NE(last.find(" 1 pendra: In OnPushNotification"), std::string::npos) << last;
  in.close();
  // The module is never destroyed and would keep the file open, which can stop Windows from
  // removing the folder.
  CloseLogFile();
  fs::remove_all(folder);
}

}  // namespace
}  // namespace zel::log::detail
