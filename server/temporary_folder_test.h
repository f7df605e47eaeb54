// A fresh temporary folder for one test's data, removed at the end.
#pragma once

#include <filesystem>
#include <random>
#include <string>
#include <system_error>

namespace pendra::server::testing {

// The folder lives on disk exactly as long as the object, so whatever uses path() must finish
// before it goes.
class TemporaryFolder {
 public:
  TemporaryFolder()
      : path_(std::filesystem::temp_directory_path() /
              ("pendra-server-test-" + std::to_string(std::random_device()()))) {
    std::filesystem::create_directories(path_);
  }
  ~TemporaryFolder() {
    // Takes a failed removal's error, which thrown from a destructor would terminate the test
    // program.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  // With two owners, the first to end would delete the folder under the other.
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace pendra::server::testing
