// A private product data folder for one test: a fresh temporary folder that
// the machine's common application data folder, the layer's registry file
// and the components' settings and log files point at, removed at the end,
// when the environment variables it set get their earlier values back.
// The common application data folder and the registry are the machine's own
// on Windows (platform/test_machine.h), so those tests run one at a time.
#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "framework/utils/platform/registry.h"
#include "framework/utils/platform/test_machine.h"
#include "testing/scoped_environment_variable.h"
#include "zel/log/log_module.h"

namespace zel::testing {

class TestDataFolder {
 public:
  TestDataFolder()
      : root_(NewRoot()),
        registry_file_("PENDRA_REGISTRY_FILE", (root_ / "registry.json").string()),
        settings_file_("PENDRA_SETTINGS_FILE", (root_ / "settings.json").string()),
        log_file_("PENDRA_LOG_FILE", log_file().string()) {
    std::filesystem::create_directories(root_ / "program");
    platform::testing::SetCommonAppDataFolder(root_.wstring());
    WriteRegistry(program_folder().string());
  }
  ~TestDataFolder() {
    // The process's log may write into the folder (PENDRA_LOG_FILE), and
    // Windows removes no folder that holds an open file.
    log::detail::CloseLogFile();
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  TestDataFolder(const TestDataFolder&) = delete;
  TestDataFolder& operator=(const TestDataFolder&) = delete;

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path product_folder() const { return root_ / "KORVO Software" / "Korvo"; }
  std::filesystem::path pendra_folder() const { return product_folder() / "pendra"; }
  std::filesystem::path submit_folder() const { return product_folder() / "submit"; }
  std::filesystem::path program_folder() const { return root_ / "program"; }
  std::filesystem::path log_file() const { return root_ / "pendra.log"; }
  // The file whose locks the processes on the store change entries under.
  std::filesystem::path lock_file() const { return pendra_folder() / ".staging" / "entries.lock"; }

  // The files in the staging folder but the lock file: what saves and
  // removals under way, or cut short, left there.
  size_t StagedFileCount() const {
    std::error_code missing;
    size_t count = 0;
    for (const auto& item : std::filesystem::directory_iterator(pendra_folder() / ".staging", missing)) {
      count += item.path() != lock_file();
    }
    return count;
  }

  // The files directly in the submit folder, in name order: the requests
  // that wait for the submitter, without the folders kept beside them.
  std::vector<std::filesystem::path> RequestFiles() const {
    std::error_code missing;
    std::vector<std::filesystem::path> files;
    for (const auto& item : std::filesystem::directory_iterator(submit_folder(), missing)) {
      if (item.is_regular_file()) files.push_back(item.path());
    }
    std::sort(files.begin(), files.end());
    return files;
  }

  // Replaces the settings file with a JSON object of keys and values.
  void WriteSettings(const std::string& json) const { std::ofstream(root_ / "settings.json") << json; }

  // Settings that name the incident server at `address` ("HOST:PORT"),
  // with `more` (", \"key\": value" pairs) added.
  void WriteServerSettings(const std::string& address, const std::string& more = "") const {
    WriteSettings("{\"korvodef://config/Pendra/IncidenceServer\": \"" + address + "\"" + more + "}");
  }

  // The machine registry with the product's program folder.
  void WriteRegistry(const std::string& program_folder) const {
    platform::testing::WriteRegistryString(L"SOFTWARE\\KORVO Software\\Korvo", L"ProgramFolder", platform::kRegSz,
                                           std::filesystem::u8path(program_folder).wstring());
  }

 private:
  static std::filesystem::path NewRoot() {
    std::random_device random;
    return std::filesystem::temp_directory_path() /
           ("pendra-test-" + std::to_string(random()) + std::to_string(random()));
  }

  std::filesystem::path root_;
  ScopedEnvironmentVariable registry_file_;
  ScopedEnvironmentVariable settings_file_;
  ScopedEnvironmentVariable log_file_;
};

}  // namespace zel::testing
