// A private product data folder for one test: a fresh temporary folder that
// the layer's environment variables point at (data folder, registry file,
// settings file, log file), removed at the end.
#pragma once

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "framework/utils/platform/process_environment.h"

namespace zel::testing {

class TestDataFolder {
 public:
  TestDataFolder() {
    std::random_device random;
    root_ = std::filesystem::temp_directory_path() /
            ("pendra-test-" + std::to_string(random()) + std::to_string(random()));
    std::filesystem::create_directories(root_ / "program");
    Set("PENDRA_COMMON_APPDATA", root_.string());
    Set("PENDRA_REGISTRY_FILE", (root_ / "registry.json").string());
    Set("PENDRA_SETTINGS_FILE", (root_ / "settings.json").string());
    Set("PENDRA_LOG_FILE", (root_ / "pendra.log").string());
    WriteRegistry(program_folder().string());
  }
  ~TestDataFolder() {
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

  // Replaces the settings file with a JSON object of keys and values.
  void WriteSettings(const std::string& json) const { std::ofstream(root_ / "settings.json") << json; }

  // The machine registry with the product's program folder.
  void WriteRegistry(const std::string& program_folder) const {
    std::ofstream(root_ / "registry.json")
        << R"({"SOFTWARE\\KORVO Software\\Korvo": {"ProgramFolder": {"type": "REG_SZ", "text": ")"
        << program_folder << R"("}}})";
  }

 private:
  static void Set(const char* name, const std::string& value) { platform::SetEnvironmentVariable(name, value); }

  std::filesystem::path root_;
};

}  // namespace zel::testing
