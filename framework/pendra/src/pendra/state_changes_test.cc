// The host's changes of entries: enable, resolve, remove.
#include "framework/pendra/src/pendra/module_test_fixture.h"
#include "framework/pendra/src/pendra/pendra_entry.h"

namespace zel::pendra::detail::testing {
namespace {

TEST_F(ModuleTest, EnableRecordsTheFlagAndSignalsOnce) {
  SignalRecorder signals(*module);
  module->EnableFile(TestHash(1));  // unknown: only its log line
  EXPECT_TRUE(signals.events().empty());
  EXPECT_EQ(CountLogLines(process_log, "File enabled. Hash: " + to_narrow(to_hex(TestHash(1), false))), 1);

  const Hash hash = TestHash(2);
  module->AddFile(hash, L"/a", 0, L"");
  // Discards the "added" event of AddFile, so that the comparison below sees only what EnableFile
  // sends.
  signals.clear();
  module->EnableFile(hash);
  EXPECT_EQ(signals.events(), std::vector<std::string>{"enabled"});
  EXPECT_TRUE(module->FindEntry(hash)->IsEnabled());
}

// FindEntry only reads the saved verdict, while GetEntry makes the status check that acts on it;
// the test needs both to tell saving apart from removal.
TEST_F(ModuleTest, ResolveSavesTheVerdictAndTheNextCheckRemovesTheEntry) {
  SignalRecorder signals(*module);
  const Hash hash = TestHash(3);
  module->AddFile(hash, L"/a", 0, L"");
  module->ResolveFile(hash, Malicious);
  EXPECT_EQ(module->FindEntry(hash)->GetClassification(), Malicious);
  EXPECT_EQ(CountLogLines(process_log, "File resolved to 2. Hash: " + to_narrow(to_hex(hash, false))), 1);

  // Its last status check is the capture's; six minutes later it is old.
  clock.Advance(6 * kMinute);
  const EntryRef entry = module->GetEntry(hash);
  // The call that removes the entry still hands it to its caller, although the entry file is
  // already gone.
  ASSERT_NE(entry, nullptr);
  EXPECT_FALSE(std::filesystem::exists(EntryFile(hash)));
  EXPECT_EQ(signals.events(), (std::vector<std::string>{"added:/a", "resolved:2", "removed"}));
}

// The value 7 is outside what the entry file keeps, so the signal and the stored verdict differ.
TEST_F(ModuleTest, ResolveWithAValueTheFileCannotKeep) {
  SignalRecorder signals(*module);
  const Hash hash = TestHash(4);
  module->AddFile(hash, L"/a", 0, L"");
  module->ResolveFile(hash, static_cast<Classification>(7));
  EXPECT_EQ(signals.events().back(), "resolved:7");
  // Read back, the value counts as no verdict, so the entry is asked about again.
  EXPECT_EQ(module->FindEntry(hash)->GetClassification(), Unclassified);
  // The requests are compared as a difference, so those made by AddFile do not count.
  const int before = server.requests();
  module->GetEntry(hash);
  EXPECT_EQ(server.requests(), before + 1);
}

// The second removal finds no entry and sends nothing, but it still logs, because the log line is
// written before the lookup: two lines for one "removed" event.
TEST_F(ModuleTest, RemoveTwiceDeletesOnceAndSignalsOnce) {
  SignalRecorder signals(*module);
  const Hash hash = TestHash(5);
  module->AddFile(hash, L"/a", 0, L"");
  module->RemoveFile(hash);
  module->RemoveFile(hash);
  EXPECT_FALSE(std::filesystem::exists(EntryFile(hash)));
  EXPECT_EQ(signals.events(), (std::vector<std::string>{"added:/a", "removed"}));
  EXPECT_EQ(CountLogLines(process_log, "File removed from pendra. Hash: "), 2);
  // The count starts at 1 again, which shows that nothing of the removed entry was carried over.
  EXPECT_EQ(module->AddFile(hash, L"/a", 0, L"")->GetInsertedCount(), 1);
}

}  // namespace
}  // namespace zel::pendra::detail::testing
