/*
 * Checks how an entry is created, what its getters return for set and unset fields, and how it
 * decides whether to submit or to check its status. Tests mostly write fields straight into the
 * record and read them back through the getters, which convert units and text encoding on the way.
 * The record holds times in milliseconds and UTF-8 text; the getters return clock units, ten
 * thousand to a millisecond, and wide strings. Where the current time matters, a TestClock
 * supplies it and has to be set up before the call that reads it.
 */
#include "framework/pendra/src/pendra/pendra_entry.h"

#include <gtest/gtest.h>

#include "framework/mi/module.h"
#include "testing/test_clock.h"

namespace zel::pendra {
namespace {

using ::zel::testing::TestClock;

// In clock units, ten million to a second: 60 * 10000000.
constexpr int64_t kMinute = 600000000;

// The bytes run from 0xE0 to 0xFF. All have the top bit set, so a mix-up of signed and unsigned on
// the way into the record's string or back would show.
Hash TestHash() {
  Hash hash(32);
  for (size_t i = 0; i < hash.size(); ++i) hash[i] = static_cast<uint8_t>(0xE0 + i);
  return hash;
}

// Create stores the time in whole milliseconds: 16000000000000123 / 10000 gives 1600000000000, and
// reading it back gives 16000000000000000, without the last 123 units. A size of 0 and an empty
// signer leave their fields unset.
TEST(PendraEntryTest, NewCaptureHoldsHashCreationTimeAndZeroCountOnly) {
  TestClock clock(16000000000000123);
  const Hash hash = TestHash();
  const auto entry = PendraEntry::Create(hash, 0, L"");
  const gpb::PendraEntry& record = entry->record();

  EXPECT_EQ(record.hash(), std::string(hash.begin(), hash.end()));
  EXPECT_EQ(record.creation_time(), 1600000000000u);
  // The zero count has to be stored explicitly, since an unset field would also read as 0.
  ASSERT_TRUE(record.has_inserted_count());
  EXPECT_EQ(record.inserted_count(), 0);
  // Exactly those three fields: the record of hash, time and count.
  gpb::PendraEntry expected;
  expected.set_hash(record.hash());
  expected.set_creation_time(1600000000000u);
  expected.set_inserted_count(0);
  // Serialized bytes contain only fields that are present, so any extra field set by Create would
  // fail here.
  EXPECT_EQ(record.SerializeAsString(), expected.SerializeAsString());

  EXPECT_EQ(entry->GetHash(), hash);
  EXPECT_EQ(entry->GetCreationTime(), 16000000000000000);
  EXPECT_EQ(entry->GetFileSize(), 0u);
  EXPECT_EQ(entry->GetSigner(), L"");
  EXPECT_EQ(entry->GetClassification(), Unclassified);
  EXPECT_TRUE(entry->GetFilePaths().empty());
  EXPECT_FALSE(entry->IsEnabled());
  EXPECT_FALSE(entry->IsOnServer());
  EXPECT_EQ(entry->GetInsertedCount(), 0);
}

// The signer arrives as wide text, is stored as UTF-8 and is converted back by the getter.
TEST(PendraEntryTest, NewCaptureKeepsSizeAndSignerWhenGiven) {
  TestClock clock(0);
  const auto entry = PendraEntry::Create(TestHash(), 1234, L"Z\u00fcrich Ltd");
  EXPECT_EQ(entry->record().file_size(), 1234);
  EXPECT_EQ(entry->record().signer(), "Z\xC3\xBCrich Ltd");
  EXPECT_EQ(entry->GetSigner(), L"Z\u00fcrich Ltd");
  EXPECT_EQ(entry->GetFileSize(), 1234u);
}

// Without a stored duration the getter falls back to 21600 seconds, which is six hours.
TEST(PendraEntryTest, EmptyEntryHasNoFields) {
  const auto entry = PendraEntry::CreateEmpty();
  EXPECT_EQ(entry->record().ByteSizeLong(), 0u);
  EXPECT_TRUE(entry->GetHash().empty());
  EXPECT_EQ(entry->GetUsualAnalysisDuration(), 21600u);
}

TEST(PendraEntryTest, EntriesCountAsExportedObjects) {
  // Compared as a difference, since other exported objects may be alive already.
  const uint32_t before = mi::LiveExported();
  {
    // The inner scope ends the reference, so the count must be back at its old value by the last
    // check.
    const EntryRef entry = PendraEntry::CreateEmpty();
    EXPECT_EQ(mi::LiveExported(), before + 1);
    EXPECT_EQ(entry->Query(), 1);
  }
  EXPECT_EQ(mi::LiveExported(), before);
}

// An unset classification reads as -1, which keeps it apart from Undetermined, a stored 0.
TEST(PendraEntryTest, ClassificationIsMinusOneUntilSet) {
  const auto entry = PendraEntry::CreateEmpty();
  EXPECT_EQ(entry->GetClassification(), -1);
  entry->record().set_classification(Undetermined);
  EXPECT_EQ(entry->GetClassification(), 0);
  entry->record().set_classification(7);  // stored unchanged, whatever the value
  EXPECT_EQ(entry->GetClassification(), 7);
}

TEST(PendraEntryTest, FlagsAndCountReadTheRecord) {
  const auto entry = PendraEntry::CreateEmpty();
  entry->record().set_is_enabled(true);
  entry->record().set_is_on_server(true);
  entry->record().set_inserted_count(-3);
  EXPECT_TRUE(entry->IsEnabled());
  EXPECT_TRUE(entry->IsOnServer());
  EXPECT_EQ(entry->GetInsertedCount(), -3);
}

// Cut to 32 bits, this size would read as 1073741824.
TEST(PendraEntryTest, FileSizeKeepsAllSixtyFourBits) {
  const auto entry = PendraEntry::CreateEmpty();
  entry->record().set_file_size(5368709120);  // 5 GiB
  EXPECT_EQ(entry->GetFileSize(), 5368709120u);
}

// Milliseconds are divided by 1000 and rounded down: 90999 gives 90 and 999 gives 0. The default
// of 21600 applies only when the field is absent; a stored 0 stays 0.
TEST(PendraEntryTest, UsualAnalysisDurationInSeconds) {
  struct Case {
    bool present;
    uint64_t milliseconds;
    uint32_t seconds;
  };
  for (const Case& c : {Case{false, 0, 21600}, Case{true, 90999, 90}, Case{true, 0, 0}, Case{true, 999, 0}}) {
    const auto entry = PendraEntry::CreateEmpty();
    if (c.present) entry->record().set_usual_analysis_duration(c.milliseconds);
    EXPECT_EQ(entry->GetUsualAnalysisDuration(), c.seconds) << c.present << " " << c.milliseconds;
  }
}

TEST(PendraEntryTest, TimesAreMillisecondsTimesTenThousand) {
  const auto entry = PendraEntry::CreateEmpty();
  gpb::PendraEntry& record = entry->record();
  record.set_creation_time(1);
  record.set_submit_time(2);
  record.set_expected_end_time(3);
  record.set_last_status_check_time(1700000000000);
  EXPECT_EQ(entry->GetCreationTime(), 10000);
  EXPECT_EQ(entry->GetSubmitTime(), 20000);
  EXPECT_EQ(entry->GetExpectedEndTime(), 30000);
  EXPECT_EQ(entry->GetLastStatusCheckTime(), 17000000000000000);
}

// The getter cannot tell a stored 0 from no time at all, but the JSON value and the serialized
// record can.
TEST(PendraEntryTest, PresentZeroTimeReadsLikeAbsentButIsWritten) {
  const auto absent = PendraEntry::CreateEmpty();
  const auto zero = PendraEntry::CreateEmpty();
  zero->record().set_submit_time(0);
  EXPECT_EQ(absent->GetSubmitTime(), 0);
  EXPECT_EQ(zero->GetSubmitTime(), 0);
  EXPECT_FALSE(absent->ToJsonValue().isMember("submit_time"));
  EXPECT_TRUE(zero->ToJsonValue().isMember("submit_time"));
  // The explicit length keeps the final zero byte, which a plain C string would lose.
  EXPECT_EQ(zero->record().SerializeAsString(), std::string("\x30\x00", 2));
}

// Being on the server rules out a submit, even for an entry that was never submitted. Otherwise a
// missing submit time means yes at any clock value, and a present one means yes only once more
// than 5 minutes have passed. The limit itself still gives no: 3000000000 units after the submit
// is false, 3000000001 is true.
TEST(PendraEntryTest, ShouldSubmit) {
  constexpr uint64_t kSubmitMs = 1700000000000;
  // The same moment as kSubmitMs, times ten thousand.
  constexpr int64_t kSubmitClock = 17000000000000000;
  struct Case {
    const char* name;
    bool on_server;
    bool submitted;
    int64_t now;
    bool expected;
  };
  const Case cases[] = {
      {"on server, long ago", true, true, kSubmitClock + 100 * kMinute, false},
      {"on server, never submitted", true, false, kSubmitClock, false},
      {"never submitted", false, false, 0, true},
      {"just submitted", false, true, kSubmitClock, false},
      {"exactly 5 minutes", false, true, kSubmitClock + 5 * kMinute, false},
      {"5 minutes and one unit", false, true, kSubmitClock + 5 * kMinute + 1, true},
  };
  for (const Case& c : cases) {
    // Lives for one round of the loop, so each case runs at its own time.
    TestClock clock(c.now);
    const auto entry = PendraEntry::CreateEmpty();
    if (c.on_server) entry->record().set_is_on_server(true);
    if (c.submitted) entry->record().set_submit_time(kSubmitMs);
    EXPECT_EQ(entry->ShouldSubmit(), c.expected) << c.name;
  }
}

// A stored false has the same effect as the absent flag in the table above.
TEST(PendraEntryTest, ShouldSubmitWhenTheServerLacksTheFile) {
  TestClock clock(0);
  const auto entry = PendraEntry::CreateEmpty();
  entry->record().set_is_on_server(false);
  EXPECT_TRUE(entry->ShouldSubmit());
}

// A classified entry needs no check, whether or not it was checked before. An unclassified one
// needs it when it was never checked or when more than 60 seconds have passed; at exactly
// 600000000 units the answer is still no, one unit later it is yes.
TEST(PendraEntryTest, NeedsStatusCheck) {
  constexpr uint64_t kCheckMs = 1700000000000;
  constexpr int64_t kCheckClock = 17000000000000000;
  struct Case {
    const char* name;
    bool classified;
    bool checked;
    int64_t now;
    bool expected;
  };
  const Case cases[] = {
      {"never checked", false, false, 0, true},
      {"classified, never checked", true, false, 0, false},
      {"classified, checked long ago", true, true, kCheckClock + 100 * kMinute, false},
      {"59 seconds", false, true, kCheckClock + 59 * 10000000, false},
      {"exactly 60 seconds", false, true, kCheckClock + kMinute, false},
      {"60 seconds and one unit", false, true, kCheckClock + kMinute + 1, true},
      {"61 seconds", false, true, kCheckClock + 61 * 10000000, true},
  };
  for (const Case& c : cases) {
    TestClock clock(c.now);
    const auto entry = PendraEntry::CreateEmpty();
    if (c.classified) entry->record().set_classification(Clean);
    if (c.checked) entry->record().set_last_status_check_time(kCheckMs);
    EXPECT_EQ(entry->NeedsStatusCheck(), c.expected) << c.name;
  }
}

TEST(PendraEntryTest, FilePathsInOrderWithDuplicates) {
  const auto entry = PendraEntry::CreateEmpty();
  entry->AddFilePath("C:\\b.exe");
  entry->AddFilePath("C:\\\xC3\xA4.exe");
  entry->AddFilePath("C:\\b.exe");
  EXPECT_EQ(entry->GetFilePaths(), (std::vector<std::wstring>{L"C:\\b.exe", L"C:\\\u00e4.exe", L"C:\\b.exe"}));
}

// The whole path has to match apart from case: a path one character shorter or longer is refused,
// as is another drive letter. With no paths stored the answer is false.
TEST(PendraEntryTest, HasFilePathIgnoresAsciiCase) {
  const auto entry = PendraEntry::CreateEmpty();
  EXPECT_FALSE(entry->HasFilePath("C:\\Tools\\App.exe"));
  entry->AddFilePath("C:\\Tools\\App.exe");
  EXPECT_TRUE(entry->HasFilePath("c:\\TOOLS\\app.EXE"));
  EXPECT_FALSE(entry->HasFilePath("C:\\Tools\\App.ex"));
  EXPECT_FALSE(entry->HasFilePath("C:\\Tools\\App.exe2"));
  EXPECT_FALSE(entry->HasFilePath("D:\\Tools\\App.exe"));
}

}  // namespace
}  // namespace zel::pendra
