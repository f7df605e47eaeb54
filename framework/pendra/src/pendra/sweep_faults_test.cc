// The two sweeps over the pendra folder, the export and the push
// notification, under faults that are no fault of one entry file: a folder
// that cannot be listed and memory that runs out. Neither may pass for a
// sweep of fewer entries; an entry file that cannot be read still is only
// left out (fault_injection_test.cc).
#include <new>
#include <string>
#include <vector>

#include "framework/pendra/src/pendra/module_test_fixture.h"
#include "framework/utils/platform/env.h"
#include "framework/utils/platform/error_text.h"
#include "framework/utils/platform/last_error.h"
#include "zel/exceptions/error.h"

namespace zel::pendra::detail::testing {
namespace {

// Listings of one folder fail with a code; opens of one file run out of
// memory.
class SweepFaults : public platform::EnvWrapper {
 public:
  SweepFaults() : EnvWrapper(platform::Env::Default()) {}

  uint32_t listing_error = 0;
  std::wstring unlistable_folder;
  std::wstring out_of_memory_file;

  bool ListFileNames(const std::wstring& folder, std::vector<std::string>* names) override {
    if (listing_error != 0 && folder == unlistable_folder) {
      names->clear();
      platform::SetLastError(listing_error);
      return false;
    }
    return EnvWrapper::ListFileNames(folder, names);
  }
  platform::FileHandle OpenFile(const std::wstring& path, uint32_t access, uint32_t share, uint32_t disposition,
                                uint32_t flags) override {
    if (!out_of_memory_file.empty() && path == out_of_memory_file) throw std::bad_alloc();
    return EnvWrapper::OpenFile(path, access, share, disposition, flags);
  }
};

class SweepFaultsTest : public ModuleTest {
 protected:
  void SetUp() override {
    ModuleTest::SetUp();
    module->AddFile(TestHash(1), L"/a", 0, L"");
    module->AddFile(TestHash(2), L"/b", 0, L"");
  }

  SweepFaults env;
  platform::ScopedEnvOverride override_env{&env};
};

struct Sweep {
  const char* operation;
  void (*run)(PendraModule&);
};

const Sweep kSweeps[] = {
    {"zel::pendra::detail::PendraModule::WriteEntriesToJson", [](PendraModule& m) { m.WriteEntriesToJson(); }},
    {"zel::pendra::detail::PendraModule::OnPushNotification", [](PendraModule& m) { m.OnPushNotification(); }},
};

TEST_F(SweepFaultsTest, AFolderThatCannotBeListedFailsTheSweepWithWhy) {
  const std::string folder = data.pendra_folder().string();
  env.unlistable_folder = to_wide(folder);
  for (const uint32_t code : {platform::kErrorAccessDenied, platform::kErrorIoDevice}) {
    env.listing_error = code;
    for (const Sweep& sweep : kSweeps) {
      SCOPED_TRACE(std::string(sweep.operation) + " with " + std::to_string(code));
      const int before = server.requests();
      try {
        sweep.run(*module);
        ADD_FAILURE() << "no error";
      } catch (const exceptions::error& e) {
        EXPECT_EQ(e.code(), static_cast<int32_t>(code));
        EXPECT_EQ(std::string(e.what()),
                  std::string(sweep.operation) + ": Cannot list " + folder + ": " + platform::ErrorText(code));
      }
      EXPECT_EQ(server.requests(), before);
    }
  }
  // The folder listed again, both entries are there.
  env.listing_error = 0;
  const std::wstring exported = module->WriteEntriesToJson();
  EXPECT_NE(exported.find(L"\"/a\""), std::wstring::npos);
  EXPECT_NE(exported.find(L"\"/b\""), std::wstring::npos);
}

TEST_F(SweepFaultsTest, AMissingFolderIsAnEmptyOne) {
  std::filesystem::remove_all(data.pendra_folder());
  EXPECT_EQ(module->WriteEntriesToJson(), L"[]\n");
  std::filesystem::remove_all(data.pendra_folder());
  EXPECT_NO_THROW(module->OnPushNotification());
}

TEST_F(SweepFaultsTest, OutOfMemoryOnAnEntryReachesTheHost) {
  env.out_of_memory_file = to_wide(EntryFile(TestHash(2)).string());
  for (const Sweep& sweep : kSweeps) {
    SCOPED_TRACE(sweep.operation);
    EXPECT_THROW(sweep.run(*module), std::bad_alloc);
    EXPECT_EQ(CountLogLines(process_log, sweep.operation), 0);
  }
  env.out_of_memory_file.clear();
  EXPECT_NE(module->WriteEntriesToJson().find(L"\"/b\""), std::wstring::npos);
}

}  // namespace
}  // namespace zel::pendra::detail::testing
