// Push notifications: a check cycle for every entry in the pendra folder.
#include "framework/pendra/src/pendra/module_test_fixture.h"
#include "framework/pendra/src/pendra/pendra_entry.h"
#include "framework/utils/platform/thread.h"
#include "framework/utils/threading/cancellation.h"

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
  EXPECT_EQ(CountLogLines(data, "In OnPushNotification"), 1);
  // Only "readme" is even and not hexadecimal: one logged decode error.
  EXPECT_EQ(CountLogLines(data, "zel::pendra::detail::PendraModule::OnPushNotification"), 1);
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

TEST(PushUninitialized, LogsEachUnclassifiedEntryAndGoesOn) {
  zel::testing::TestDataFolder data;
  TestClock clock;
  PendraModule module;
  for (uint8_t seed : {4, 5}) EXPECT_ANY_THROW(module.AddFile(TestHash(seed), L"/a", 0, L""));
  module.OnPushNotification();
  EXPECT_EQ(CountLogLines(data, "zel::pendra::detail::PendraModule::OnPushNotification"), 2);
}

}  // namespace
}  // namespace zel::pendra::detail::testing
