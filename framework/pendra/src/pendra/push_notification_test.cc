// Push notifications: a check cycle for every entry in the pendra folder.
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "framework/mi/log.h"
#include "framework/pendra/src/pendra/module_test_fixture.h"
#include "framework/pendra/src/pendra/pendra_entry.h"
#include "framework/utils/platform/clock.h"
#include "framework/utils/platform/env.h"
#include "framework/utils/platform/thread.h"
#include "framework/utils/threading/cancellation.h"
#include "zel/log/log_module.h"

namespace zel::pendra::detail::testing {
namespace {

TEST_F(ModuleTest, SweepChecksEntriesAndSkipsOtherFiles) {
  const Hash hash = TestHash(1);
  module->AddFile(hash, L"/a", 0, L"");
  clock.Advance(2 * kMinute);
  WriteFile(data.pendra_folder() / "readme", "x");
  WriteFile(data.pendra_folder() / "readme1", "x");
  WriteFile(data.pendra_folder() / std::string(62, 'c'), "x");
  const int before = server.requests();
  module->OnPushNotification();
  EXPECT_EQ(server.requests(), before + 1);
  EXPECT_EQ(CountLogLines(process_log, "In OnPushNotification"), 1);
  // Only "readme" is even and not hexadecimal: one logged decode error.
  EXPECT_EQ(CountLogLines(process_log, "zel::pendra::detail::PendraModule::OnPushNotification"), 1);
}

TEST_F(ModuleTest, SweepRemovesOldVerdicts) {
  const Hash hash = TestHash(2);
  module->AddFile(hash, L"/a", 0, L"");
  module->ResolveFile(hash, Clean);
  SignalRecorder signals(*module);
  clock.Advance(10 * kMinute);
  module->OnPushNotification();
  EXPECT_FALSE(std::filesystem::exists(EntryFile(hash)));
  EXPECT_EQ(signals.events(), std::vector<std::string>{"removed"});
}

// The files that replacements put in place: every save of an entry is one.
class Replacements : public platform::EnvWrapper {
 public:
  Replacements() : EnvWrapper(platform::Env::Default()) {}
  bool ReplaceFile(const std::wstring& from, const std::wstring& to) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      names_.push_back(std::filesystem::path(to).filename().string());
    }
    return EnvWrapper::ReplaceFile(from, to);
  }
  std::vector<std::string> names() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return names_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> names_;
};

// A sweep saves only an entry it asked the service about, which records
// when it asked (the time the 60-second throttle and a verdict's retention
// read); a verdict younger than 5 minutes is neither asked about nor saved.
TEST_F(ModuleTest, SweepSavesOnlyTheEntriesItAskedAbout) {
  const Hash waiting = TestHash(4);
  const Hash resolved = TestHash(5);
  module->AddFile(waiting, L"/w", 0, L"");
  module->AddFile(resolved, L"/r", 0, L"");
  module->ResolveFile(resolved, Clean);
  clock.Advance(2 * kMinute);
  const std::string resolved_bytes = ReadFile(EntryFile(resolved));
  Replacements replacements;
  {
    const platform::ScopedEnvOverride env(&replacements);
    module->OnPushNotification();
  }
  EXPECT_EQ(replacements.names(), std::vector<std::string>{EntryFile(waiting).filename().string()});
  EXPECT_EQ(ReadFile(EntryFile(resolved)), resolved_bytes);
}

TEST_F(ModuleTest, SweepEndsAtACancellationOfItsThread) {
  module->AddFile(TestHash(3), L"/a", 0, L"");
  clock.Advance(2 * kMinute);
  const int before = server.requests();
  auto token = std::make_shared<threading::simple_cancellation_token>();
  token->cancel();
  threading::ThreadCancellations::instance().add(platform::CurrentThreadId(), token);
  EXPECT_THROW(module->OnPushNotification(), threading::canceled_exception);
  EXPECT_THROW(module->WriteEntriesToJson(), threading::canceled_exception);
  EXPECT_EQ(server.requests(), before);
  threading::ThreadCancellations::instance().remove(platform::CurrentThreadId(), token);
}

// A logger whose exception lines cannot be written (a full log volume);
// its other lines are dropped.
class FailingExceptionLines : public log::ILogger, public log::ILogModule {
 public:
  void WriteFormattedV(int, const char*, const wchar_t*, va_list) override {}
  void WriteText(int, const char*, const std::wstring&) override {}
  void WriteException(int, const char*, const std::exception&, const char*) override {
    throw std::runtime_error("log volume full");
  }
  void GetLogger(std::shared_ptr<log::ILogger>& logger) override { logger = self_.lock(); }
  static std::shared_ptr<FailingExceptionLines> Create() {
    auto module = std::make_shared<FailingExceptionLines>();
    module->self_ = module;
    return module;
  }

 private:
  std::weak_ptr<FailingExceptionLines> self_;
};

// "00zz" comes first in the listing and fails to decode: its exception line
// fails, and both sweeps still reach the entry after it.
TEST_F(ModuleTest, SweepsGoOnWhenAFailedFileCannotBeLogged) {
  const Hash hash = TestHash(1);
  module->AddFile(hash, L"/a", 0, L"");
  clock.Advance(2 * kMinute);
  WriteFile(data.pendra_folder() / "00zz", "x");
  mi::testing::ScopedLogModuleOverride failing_log(FailingExceptionLines::Create());
  const int before = server.requests();
  EXPECT_NO_THROW(module->OnPushNotification());
  EXPECT_EQ(server.requests(), before + 1);
  std::wstring exported;
  EXPECT_NO_THROW(exported = module->WriteEntriesToJson());
  EXPECT_EQ(module->ReadEntriesFromJson(exported).size(), 1u);
}

// Where case makes two names two files, a file named by the upper-case text
// of an entry's hash is not that entry: here it holds an old verdict of the
// same hash, and taking it would remove the real, unclassified entry.
TEST_F(ModuleTest, UpperCaseTwinOfAnEntryFileIsSkipped) {
  if (platform::FileNamesIgnoreCase()) GTEST_SKIP() << "both names are one file here";
  const Hash hash = TestHash(9);
  module->AddFile(hash, L"/a", 0, L"");
  gpb::PendraEntry old_verdict;
  ASSERT_TRUE(old_verdict.ParseFromString(ReadFile(EntryFile(hash))));
  old_verdict.set_classification(1);
  old_verdict.set_last_status_check_time(0);
  const std::filesystem::path twin = data.pendra_folder() / to_narrow(to_hex(hash, false));
  WriteFile(twin, old_verdict.SerializeAsString());
  SignalRecorder signals(*module);
  clock.Advance(2 * kMinute);
  const int before = server.requests();

  module->OnPushNotification();
  EXPECT_EQ(server.requests(), before + 1);
  EXPECT_TRUE(std::filesystem::exists(EntryFile(hash)));
  EXPECT_EQ(ReadFile(twin), old_verdict.SerializeAsString());
  EXPECT_TRUE(signals.events().empty());
  const std::vector<EntryRef> exported = module->ReadEntriesFromJson(module->WriteEntriesToJson());
  ASSERT_EQ(exported.size(), 1u);
  EXPECT_EQ(exported[0]->GetClassification(), Unclassified);
  EXPECT_EQ(CountLogLines(process_log, "Not an entry file, skipped: " + twin.string()), 2);
}

TEST(PushUninitialized, LogsEachUnclassifiedEntryAndGoesOn) {
  zel::testing::ProcessLog process_log;
  zel::testing::TestDataFolder data;
  TestClock clock;
  PendraModule module;
  for (uint8_t seed : {4, 5}) EXPECT_ANY_THROW(module.AddFile(TestHash(seed), L"/a", 0, L""));
  module.OnPushNotification();
  EXPECT_EQ(CountLogLines(process_log, "zel::pendra::detail::PendraModule::OnPushNotification"), 2);
}

}  // namespace
}  // namespace zel::pendra::detail::testing

namespace zel::pendra::detail::testing {
namespace {

// A long-running host clears the old staged files of failed saves from its
// sweeps, not only when it starts: at most once in ten minutes of the
// module's clock, so that frequent sweeps do not list the staging folders
// each time.
TEST_F(ModuleTest, SweepsRemoveOldStagedFilesEveryTenMinutes) {
  module->AddFile(TestHash(1), L"/a", 0, L"");
  const std::filesystem::path stagings[] = {data.pendra_folder() / ".staging", data.submit_folder() / ".staging"};
  int made = 0;
  // A staged file whose name says it was made two hours ago.
  const auto leave_old_file = [&] {
    std::vector<uint8_t> time_bytes;
    const int64_t two_hours_ago = platform::RealSystemTime() - int64_t{2} * 3600 * 10000000 + made++;
    for (int shift = 56; shift >= 0; shift -= 8) time_bytes.push_back(static_cast<uint8_t>(two_hours_ago >> shift));
    const std::string name = to_narrow(to_hex(time_bytes, true)) + "-00000000-0000-0000-0000-000000000000.tmp";
    for (const std::filesystem::path& staging : stagings) {
      std::filesystem::create_directories(staging);
      std::ofstream(staging / name) << "cut short";
    }
    return name;
  };
  const auto left = [&](const std::string& name) {
    int count = 0;
    for (const std::filesystem::path& staging : stagings) count += std::filesystem::exists(staging / name);
    return count;
  };

  // Initialize has just cleared them: the sweeps of the next ten minutes
  // leave a new one alone.
  const std::string first = leave_old_file();
  module->OnPushNotification();
  clock.Advance(9 * kMinute);
  module->OnPushNotification();
  EXPECT_EQ(left(first), 2);
  clock.Advance(1 * kMinute);
  module->OnPushNotification();
  EXPECT_EQ(left(first), 0);

  const std::string second = leave_old_file();
  clock.Advance(5 * kMinute);
  module->OnPushNotification();
  EXPECT_EQ(left(second), 2);
  clock.Advance(5 * kMinute);
  module->OnPushNotification();
  EXPECT_EQ(left(second), 0);

  // A clock set back makes the clean-up due at once.
  const std::string third = leave_old_file();
  clock.Advance(-1 * kMinute);
  module->OnPushNotification();
  EXPECT_EQ(left(third), 0);
  EXPECT_TRUE(std::filesystem::exists(data.lock_file()));
}

}  // namespace
}  // namespace zel::pendra::detail::testing
