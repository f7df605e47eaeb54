// What the tests of the file utilities share: a private data folder whose
// files the tests write and read past the layer, paths with the platform's
// separator, and an Env that counts open files.
#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "framework/utils/paths.h"
#include "framework/utils/platform/env.h"
#include "testing/test_data_folder.h"

namespace zel::utils {

// '|' in a case stands for the platform's separator.
inline std::wstring P(std::wstring text) {
  std::replace(text.begin(), text.end(), L'|', platform::PathSeparator());
  return text;
}

class FilesTest : public ::testing::Test {
 protected:
  std::wstring Path(const std::wstring& name) const { return join_path(root_, name); }
  void Write(const std::wstring& name, const std::string& content) const {
    std::ofstream(std::filesystem::path(Path(name)), std::ios::binary) << content;
  }
  std::string Read(const std::wstring& name) const {
    std::ifstream in(std::filesystem::path(Path(name)), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  testing::TestDataFolder data_;
  std::wstring root_ = data_.root().wstring();
};

// Counts open handles, so that tests can see every path closes its file.
class CountingEnv : public platform::EnvWrapper {
 public:
  CountingEnv() : EnvWrapper(platform::Env::Default()) {}
  platform::FileHandle OpenFile(const std::wstring& path, uint32_t access, uint32_t share,
                                uint32_t disposition, uint32_t flags) override {
    platform::FileHandle file = EnvWrapper::OpenFile(path, access, share, disposition, flags);
    if (file != platform::kInvalidFile) ++open_files;
    return file;
  }
  void CloseFile(platform::FileHandle file) override {
    if (file != platform::kInvalidFile) --open_files;
    EnvWrapper::CloseFile(file);
  }
  int open_files = 0;
};

}  // namespace zel::utils
