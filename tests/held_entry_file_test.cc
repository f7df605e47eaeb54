// Windows: an entry file that another opener holds without sharing deletion
// (a reader that shares reads only) cannot be replaced until it is closed.
// The save fails at once as a save in place fails on a held file, and the
// entry keeps its previous file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "framework/utils/platform/env.h"
#include "framework/utils/text.h"
#include "testing/pendra_library.h"
#include "testing/test_data_folder.h"
#include "zel/exceptions/error.h"

namespace zel {
namespace {

std::string EntryFileBytes(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

TEST(HeldEntryFile, SaveFailsWithTheSharingViolationAndKeepsThePreviousFile) {
  testing::TestDataFolder data;
  data.WriteServerSettings("127.0.0.1:1");  // refused at once: no verdict changes the entry
  testing::PendraLibrary library;
  std::shared_ptr<pendra::IPendraModule> module = library.AcquirePendraModule();
  module->Initialize(L"A", L"B", L"C");
  const pendra::Hash hash(32, 0x48);
  module->AddFile(hash, L"C:\\a.exe", 1, L"");
  const std::filesystem::path entry_file = data.pendra_folder() / to_narrow(to_hex(hash, true));
  const std::string before = EntryFileBytes(entry_file);
  ASSERT_FALSE(before.empty());

  platform::Env* env = platform::Env::Default();
  const platform::FileHandle reader = env->OpenFile(entry_file.wstring(), platform::kFileReadData,
                                                    platform::kShareRead, platform::kOpenExisting, 0);
  ASSERT_NE(reader, platform::kInvalidFile);
  try {
    module->AddFile(hash, L"C:\\b.exe", 1, L"");
    ADD_FAILURE() << "the save did not fail";
  } catch (const exceptions::error& e) {
    EXPECT_EQ(e.code(), 32);
    EXPECT_EQ(std::string(e.what()),
              "zel::pendra::PendraEntry::SaveToFile: Cannot create " + entry_file.string() + " file.");
  }
  env->CloseFile(reader);
  EXPECT_EQ(EntryFileBytes(entry_file), before);
  EXPECT_EQ(module->AddFile(hash, L"C:\\b.exe", 1, L"")->GetInsertedCount(), 2);
}

}  // namespace
}  // namespace zel
