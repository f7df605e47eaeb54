// The library as a host meets it: loaded at run time, reached through its two
// accessors.
#include <gtest/gtest.h>

#include "framework/utils/files.h"
#include "framework/utils/text.h"
#include "tests/pendra_library.h"
#include "tests/test_data_folder.h"

namespace zel {
namespace {

TEST(ModuleLoad, BothAccessorsHandOutTheOneModule) {
  testing::TestDataFolder data;
  testing::PendraLibrary library;
  std::shared_ptr<pendra::IPendraModule> first = library.AcquirePendraModule();
  const long owners = first.use_count();
  std::shared_ptr<pendra::IPendraModule> second = library.AcquirePendraModule();
  EXPECT_EQ(first.get(), second.get());
  EXPECT_EQ(first.use_count(), owners + 1);

  pendra::IPendraModule* raw = library.AcquirePendraModuleRaw();
  EXPECT_EQ(raw, first.get());
  EXPECT_EQ(first.use_count(), owners + 1);
  EXPECT_EQ(raw->Query(), 1);
  EXPECT_EQ(*raw->State(), 0);
}

TEST(ModuleLoad, CarriesTheVersionTheBuildStamped) {
  const auto version = utils::file_version(to_wide(PENDRA_LIBRARY_PATH));
  const std::string text = std::to_string(version.major) + "." + std::to_string(version.minor) + "." +
                           std::to_string(version.build) + "." + std::to_string(version.revision);
  EXPECT_EQ(text, PENDRA_PROJECT_VERSION);
}

TEST(ModuleLoad, InterfaceAnswersBeforeInitialization) {
  testing::TestDataFolder data;
  testing::PendraLibrary library;
  pendra::IPendraModule* module = library.AcquirePendraModuleRaw();
  EXPECT_TRUE(module->IsAutoSandboxEnabled());
  EXPECT_FALSE(module->IsIncidenceServerFlagSet());
  EXPECT_EQ(module->LookupEntry(L"anything"), nullptr);
  EXPECT_EQ(module->FindEntry(pendra::Hash(32, 0xAB)), nullptr);
  EXPECT_EQ(module->WriteEntriesToJson(), L"[]\n");
}

TEST(ModuleLoad, ErrorsReachTheHostAsTheirTypes) {
  testing::TestDataFolder data;
  testing::PendraLibrary library;
  pendra::IPendraModule* module = library.AcquirePendraModuleRaw();
  try {
    module->EntryFromJson(L"[]");
    FAIL() << "no exception";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "zel::pendra::PendraEntry::FromJsonValue: Json root is not an object.");
  }
}

TEST(ModuleLoad, UnloadWithLiveConnectionsIsHarmless) {
  testing::TestDataFolder data;
  testing::PendraLibrary library;
  std::shared_ptr<pendra::IPendraModule> module = library.AcquirePendraModule();
  pendra::Connection connection = module->ConnectFileAdded([](const pendra::EntryRef&, const std::wstring&) {});
  connection->Disconnect();
  connection.reset();
  module.reset();
  library.Unload();
}

}  // namespace
}  // namespace zel
