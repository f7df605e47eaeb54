// The log of a test program whose tests read what was logged. The log
// module chooses its file once per process, when it is first acquired,
// while each test's data folder names a file of its own that goes with the
// folder. A program that includes this header makes the module before its
// first test, on one file that lasts as long as the program runs; each test
// reads what was written after its ProcessLog was made. Tests of one
// program run one after another. The program's log takes every level, to
// the file only, and is never rotated under a test that reads it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <list>
#include <random>
#include <string>
#include <system_error>

#include "testing/scoped_environment_variable.h"
#include "zel/log/log_module.h"

namespace zel::testing {

class ProcessLog {
 public:
  ProcessLog() : start_(Size()) {}

  // What was logged since this object was made.
  std::string Text() const {
    std::ifstream file(File(), std::ios::binary);
    file.seekg(static_cast<std::streamoff>(start_));
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  }

  static const std::filesystem::path& Folder() {
    static const std::filesystem::path folder = [] {
      std::random_device random;
      return std::filesystem::temp_directory_path() /
             ("pendra-test-log-" + std::to_string(random()) + std::to_string(random()));
    }();
    return folder;
  }
  static std::filesystem::path File() { return Folder() / "pendra.log"; }

 private:
  static uintmax_t Size() {
    std::error_code missing;
    const uintmax_t size = std::filesystem::file_size(File(), missing);
    return missing ? 0 : size;
  }

  uintmax_t start_;
};

class ProcessLogEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    std::filesystem::create_directories(ProcessLog::Folder());
    variables_.emplace_back("PENDRA_LOG_FILE", ProcessLog::File().string());
    variables_.emplace_back("PENDRA_LOG_LEVEL", "");
    variables_.emplace_back("PENDRA_LOG_STDERR", "");
    variables_.emplace_back("PENDRA_LOG_MAX_BYTES", std::to_string(int64_t{1} << 40));
    log::detail::AcquireLogModule();
  }
  void TearDown() override {
    variables_.clear();
    log::detail::CloseLogFile();
    std::error_code ignored;
    std::filesystem::remove_all(ProcessLog::Folder(), ignored);
  }

 private:
  std::list<ScopedEnvironmentVariable> variables_;
};

inline ::testing::Environment* const kProcessLogEnvironment =
    ::testing::AddGlobalTestEnvironment(new ProcessLogEnvironment);

}  // namespace zel::testing
