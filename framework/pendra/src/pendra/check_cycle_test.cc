// The check cycle: how answers, time-outs, relaunches and old verdicts move
// an entry on.
#include <functional>

#include "framework/pendra/src/pendra/module_test_fixture.h"
#include "framework/pendra/src/pendra/pendra_entry.h"
#include "framework/utils/platform/env.h"
#include "zel/exceptions/error.h"

namespace zel::pendra::detail::testing {
namespace {

using korvo::incidentservice::proto::IncidentResponse;

// Puts an entry into the state most of these tests start from and reads its file directly, so that
// they can tell an absent field from one stored with its default value.
class CheckCycleTest : public ModuleTest {
 protected:
  // A captured entry, checked once (answer: not found), 10 seconds old.
  Hash Captured(uint8_t seed) {
    const Hash hash = TestHash(seed);
    module->AddFile(hash, L"/a", 0, L"");
    // Moves the clock on so that the time of a later check differs from the time of the first.
    clock.Advance(10 * kSecond);
    return hash;
  }
  gpb::PendraEntry Stored(const Hash& hash) {
    gpb::PendraEntry record;
    EXPECT_TRUE(record.ParseFromString(ReadFile(EntryFile(hash))));
    return record;
  }
  uint64_t NowMs() const { return static_cast<uint64_t>(clock.now() / 10000); }
};

// GetEntry asks about an unclassified entry whenever it is called; the 60-second limit applies to
// repeat captures, so ten seconds are enough here. The verdict is saved under the entry's lock,
// and UpdateEntry logs and signals it afterwards.
TEST_F(CheckCycleTest, ClassificationInTheAnswerResolvesTheEntry) {
  const Hash hash = Captured(1);
  SignalRecorder signals(*module);
  IncidentResponse answer;
  answer.set_classification(korvo::incidentservice::proto::VERDICT_MALICIOUS);
  answer.set_is_on_server(true);
  server.Result(answer);
  EXPECT_EQ(module->GetEntry(hash)->GetClassification(), Malicious);
  EXPECT_EQ(Stored(hash).classification(), 2);
  EXPECT_EQ(signals.events(), std::vector<std::string>{"resolved:2"});
  EXPECT_EQ(CountLogLines(process_log, "File resolved (from OnPushNotification) to 2. Hash: " +
                                    to_narrow(to_hex(hash, false))), 1);
}

// Just the unknown verdict is dropped. The rest of the same answer still applies, so the entry is
// marked as on the server but stays unclassified and signals nothing.
TEST_F(CheckCycleTest, ClassificationOutsideTheVerdictsIsIgnored) {
  const Hash hash = Captured(2);
  SignalRecorder signals(*module);
  // Field 2 = 5 on the wire.
  server.Answer(Envelope(0, std::string("\x10\x05\x30\x01", 4)));
  const EntryRef entry = module->GetEntry(hash);
  EXPECT_EQ(entry->GetClassification(), Unclassified);
  EXPECT_TRUE(entry->IsOnServer());
  EXPECT_TRUE(signals.events().empty());
}

// The expected end is the start time in the answer plus the duration, 1000000 + 90999 = 1090999,
// or the current time plus the duration if no start is given. Without a duration the expected end
// is cleared, while the usual duration stored earlier stays.
TEST_F(CheckCycleTest, AnalysisDurationSetsTheExpectedEnd) {
  struct Case {
    const char* name;
    bool with_time;
    bool with_duration;
  };
  const Case cases[] = {{"time and duration", true, true}, {"duration only", false, true}, {"neither", false, false}};
  uint8_t seed = 10;
  for (const Case& c : cases) {
    const Hash hash = Captured(seed++);
    const gpb::PendraEntry before = Stored(hash);
    IncidentResponse answer;
    if (c.with_time) answer.set_analysis_start_time(1000000);
    if (c.with_duration) answer.set_usual_analysis_duration(90999);
    server.Result(answer);
    module->GetEntry(hash);
    const gpb::PendraEntry after = Stored(hash);
    EXPECT_FALSE(after.is_on_server()) << c.name;  // field 6 absent is written as false
    EXPECT_TRUE(after.has_is_on_server()) << c.name;
    if (c.with_duration) {
      EXPECT_EQ(after.usual_analysis_duration(), 90999u) << c.name;
      EXPECT_EQ(after.expected_end_time(), (c.with_time ? 1000000 : NowMs()) + 90999) << c.name;
    } else {
      EXPECT_EQ(after.usual_analysis_duration(), before.usual_analysis_duration()) << c.name;
      EXPECT_FALSE(after.has_expected_end_time()) << c.name;
    }
  }
}

TEST_F(CheckCycleTest, NotFoundAnswerSetsOnlyTheDuration) {
  const Hash hash = Captured(3);
  module->ResolveFile(hash, Clean);  // then made unclassified again below
  gpb::PendraEntry record = Stored(hash);
  record.clear_classification();
  // Set by hand to show that a not-found answer leaves the flag alone; a result answer would
  // overwrite it, with false if the field is absent.
  record.set_is_on_server(true);
  WriteFile(EntryFile(hash), record.SerializeAsString());
  server.NotFound(5000);
  module->GetEntry(hash);
  const gpb::PendraEntry after = Stored(hash);
  EXPECT_EQ(after.usual_analysis_duration(), 5000u);
  EXPECT_EQ(after.expected_end_time(), NowMs() + 5000);
  EXPECT_TRUE(after.is_on_server());
  EXPECT_FALSE(after.has_classification());
}

// Status 7 matches neither branch of QueryStatus, but a decoded reply still leads to a save, so
// the new check time reaches the file.
TEST_F(CheckCycleTest, OtherStatusChangesOnlyTheCheckTime) {
  const Hash hash = Captured(4);
  gpb::PendraEntry before = Stored(hash);
  server.Answer(Envelope(7, "whatever"));
  module->GetEntry(hash);
  gpb::PendraEntry after = Stored(hash);
  EXPECT_EQ(after.last_status_check_time(), NowMs());
  // With the old check time put back, equal bytes show that no other field has changed.
  after.set_last_status_check_time(before.last_status_check_time());
  EXPECT_EQ(after.SerializeAsString(), before.SerializeAsString());
}

// The age is tested after a reply has been decoded. At 361 minutes a failed exchange therefore
// leaves the entry unclassified, while a not-found answer at the same age times it out.
TEST_F(CheckCycleTest, AnalysisTimesOutAfterTheConfiguredMinutes) {
  struct Case {
    int64_t age_minutes;
    bool fail_exchange;
    bool times_out;
  };
  const Case cases[] = {{359, false, false}, {361, true, false}, {361, false, true}};
  uint8_t seed = 20;
  for (const Case& c : cases) {
    // Set anew for each case, because the case before may have left the server failing.
    server.NotFound(1000);
    const Hash hash = TestHash(seed++);
    module->AddFile(hash, L"/a", 0, L"");
    SignalRecorder signals(*module);
    clock.Advance(c.age_minutes * kMinute);
    if (c.fail_exchange) server.Fail(500);
    const EntryRef entry = module->GetEntry(hash);
    if (c.times_out) {
      EXPECT_EQ(entry->GetClassification(), Undetermined);
      // file_timed_out comes first, from QueryStatus while the entry is locked; the resolved
      // signal follows from UpdateEntry once the lock is released.
      EXPECT_EQ(signals.events(), (std::vector<std::string>{"timed_out", "resolved:0"}));
      EXPECT_EQ(CountLogLines(process_log, "File timeouted. Hash: " + to_narrow(to_hex(hash, false))), 1);
    } else {
      EXPECT_EQ(entry->GetClassification(), Unclassified) << c.age_minutes;
      EXPECT_TRUE(signals.events().empty()) << c.age_minutes;
    }
    // Takes the clock back so that the cases start from the same time.
    clock.Advance(-c.age_minutes * kMinute);
  }
}

// A subscriber of file_timed_out may call back into the module on the
// cycle's own thread, while the cycle holds the entry lock. It meets the
// saved time-out, and what it does stays done: the cycle saves nothing
// after the signal, and reports the time-out's verdict only while the entry
// still holds it.
TEST_F(CheckCycleTest, TimedOutSubscriberMeetsTheSavedTimeOutAndWhatItDoesStays) {
  struct Case {
    const char* name;
    std::function<void(PendraModule&, const Hash&)> act;
    bool file_stays;
    int32_t stored_classification;  // when the file stays
    std::vector<std::string> events;
  };
  const Case cases[] = {
      {"RemoveFile", [](PendraModule& m, const Hash& h) { m.RemoveFile(h); }, false, 0, {"timed_out", "removed"}},
      {"ResolveFile(Malicious)", [](PendraModule& m, const Hash& h) { m.ResolveFile(h, Malicious); }, true, 2,
       {"timed_out", "resolved:2"}},
      {"GetEntry",
       [](PendraModule& m, const Hash& h) {
         const EntryRef inner = m.GetEntry(h);
         ASSERT_NE(inner, nullptr);
         EXPECT_EQ(inner->GetClassification(), Undetermined);
       },
       true, 0, {"timed_out", "resolved:0"}},
      {"EnableFile", [](PendraModule& m, const Hash& h) { m.EnableFile(h); }, true, 0,
       {"timed_out", "enabled", "resolved:0"}},
  };
  uint8_t seed = 50;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.NotFound(1000);
    const Hash hash = TestHash(seed++);
    module->AddFile(hash, L"/a", 0, L"");
    clock.Advance(361 * kMinute);
    SignalRecorder signals(*module);
    int calls = 0;
    const Connection connection = module->ConnectFileTimedOut([&](const EntryRef& entry) {
      // A cycle that fired again from inside itself would never end.
      if (++calls > 1) return;
      EXPECT_EQ(entry->GetClassification(), Undetermined);
      const gpb::PendraEntry stored = Stored(hash);
      EXPECT_TRUE(stored.has_classification() && stored.classification() == 0)
          << "signalled before the time-out was saved";
      c.act(*module, hash);
    });
    const int requests = server.requests();
    const EntryRef entry = module->GetEntry(hash);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(server.requests(), requests + 1);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(std::filesystem::exists(EntryFile(hash)), c.file_stays);
    if (c.file_stays) {
      EXPECT_EQ(Stored(hash).classification(), c.stored_classification);
      EXPECT_EQ(static_cast<int32_t>(entry->GetClassification()), c.stored_classification);
    }
    EXPECT_EQ(signals.events(), c.events);
    clock.Advance(-361 * kMinute);
  }
}

// QueryStatus sets the new check time in memory before it asks, but without a reply it returns
// before SaveToFile, so even that time does not reach the file.
TEST_F(CheckCycleTest, FailedExchangeIsLoggedOnceAndSavesNothing) {
  const Hash hash = Captured(5);
  const std::string before = ReadFile(EntryFile(hash));
  server.Fail(500);
  module->GetEntry(hash);
  EXPECT_EQ(ReadFile(EntryFile(hash)), before);
  EXPECT_EQ(CountLogLines(process_log, "Cannot get data from Incident server"), 1);
}

// A verdict is kept for five minutes after its last check: after 4 the entry stays, after 4 + 2 =
// 6 it goes. Reading a classified entry does not renew its check time. By the end both entries are
// old enough, but just one is signalled, because removal happens when an entry is asked for.
TEST_F(CheckCycleTest, OldVerdictsAreRemoved) {
  const Hash kept = Captured(6);
  const Hash removed = Captured(7);
  IncidentResponse answer;
  answer.set_classification(korvo::incidentservice::proto::VERDICT_CLEAN);
  server.Result(answer);
  module->GetEntry(kept);
  module->GetEntry(removed);
  SignalRecorder signals(*module);
  clock.Advance(4 * kMinute);
  EXPECT_NE(module->GetEntry(kept), nullptr);
  EXPECT_TRUE(std::filesystem::exists(EntryFile(kept)));
  clock.Advance(2 * kMinute);
  EXPECT_NE(module->GetEntry(removed), nullptr);  // handed out once more as it was
  EXPECT_FALSE(std::filesystem::exists(EntryFile(removed)));
  EXPECT_EQ(signals.events(), std::vector<std::string>{"removed"});
  EXPECT_EQ(CountLogLines(process_log, "Pendra entry removed (from OnPushNotification). Hash: "), 1);
  EXPECT_EQ(module->GetEntry(removed), nullptr);
}

// A crafted entry file may hold any time. Its clock value is the last that
// fits in 64 bits, so adding the retention or the time-out passes the end of
// the range: the sum wraps, as the entry's own conversions of times do, and
// the time counts as long past.
TEST_F(CheckCycleTest, TimesAtTheEndOfTheRangeWrap) {
  // The largest millisecond count whose clock value still fits: 922337203685477 * 10000 is 5807
  // units below INT64_MAX, so adding even one more millisecond passes the end.
  constexpr uint64_t kLastMs = uint64_t{INT64_MAX} / 10000;
  struct Case {
    const char* name;
    bool classified;
    std::vector<std::string> events;
  };
  const Case cases[] = {
      {"verdict checked at the end of time", true, {"removed"}},
      {"analysis created at the end of time", false, {"timed_out", "resolved:0"}},
  };
  uint8_t seed = 40;
  for (const Case& c : cases) {
    const Hash hash = Captured(seed++);
    gpb::PendraEntry record = Stored(hash);
    if (c.classified) {
      record.set_classification(1);
      record.set_last_status_check_time(kLastMs);
    } else {
      record.set_creation_time(kLastMs);
    }
    WriteFile(EntryFile(hash), record.SerializeAsString());
    SignalRecorder signals(*module);
    module->GetEntry(hash);
    EXPECT_EQ(signals.events(), c.events) << c.name;
  }
}

// CheckEntry returns as soon as no entry loads, before it would ask the service.
TEST_F(CheckCycleTest, GetEntryOfAnUnknownHashIsEmpty) {
  SignalRecorder signals(*module);
  EXPECT_EQ(module->GetEntry(TestHash(8)), nullptr);
  EXPECT_TRUE(signals.events().empty());
  EXPECT_EQ(server.requests(), 0);
}

TEST(CheckCycleUninitialized, ThrowsForAnUnclassifiedEntry) {
  zel::testing::TestDataFolder data;
  PendraModule module;
  const Hash hash = TestHash(9);
  // Throws after saving, so the entry that the next call finds and fails on already exists.
  EXPECT_THROW(module.AddFile(hash, L"/a", 0, L""), exceptions::fatal);
  EXPECT_THROW(module.GetEntry(hash), exceptions::fatal);
  module.ResolveFile(hash, Clean);
  EXPECT_NE(module.GetEntry(hash), nullptr);  // classified: no request needed
}

// The interval is exclusive: at exactly five minutes nothing starts, and one clock unit later the
// submitter does. An attempt that finds no waiting request does not begin the interval, so the
// first start can come ten seconds after the capture.
TEST_F(CheckCycleTest, SubmitterIsRelaunchedAtMostEveryFiveMinutesWhileRequestsWait) {
  CountingStarts starts;
  platform::ScopedEnvOverride override_env(&starts);
  const Hash hash = Captured(30);  // the capture found no request file: nothing started
  EXPECT_EQ(starts.starts(), 0u);

  WriteFile(data.submit_folder() / "waiting.submit", "x");
  module->GetEntry(hash);
  EXPECT_EQ(starts.starts(), 1u);
  clock.Advance(5 * kMinute);
  module->GetEntry(hash);
  EXPECT_EQ(starts.starts(), 1u);
  clock.Advance(1);
  module->GetEntry(hash);
  EXPECT_EQ(starts.starts(), 2u);

  // On the server: no relaunch.
  IncidentResponse answer;
  // Six minutes would allow another start, and the request still waits, so it is this flag that
  // prevents it.
  answer.set_is_on_server(true);
  server.Result(answer);
  clock.Advance(6 * kMinute);
  module->GetEntry(hash);
  EXPECT_EQ(starts.starts(), 2u);
}

// What the submitter set aside, holds while it sends, or what a write left
// unfinished is not waiting: no check starts the submitter for it.
TEST_F(CheckCycleTest, SubmitterIsNotRelaunchedForRequestsThatDoNotWait) {
  CountingStarts starts;
  platform::ScopedEnvOverride override_env(&starts);
  const Hash hash = Captured(31);
  const char* const not_waiting[] = {".rejected/a.submit", ".sending/b.submit.claim-18d2f3a0b11-42",
                                     ".staging/0000018d2f3a0b11-00000000-0000-0000-0000-000000000000.tmp"};
  for (const char* file : not_waiting) {
    SCOPED_TRACE(file);
    std::filesystem::create_directories((data.submit_folder() / file).parent_path());
    WriteFile(data.submit_folder() / file, "x");
    // Past the relaunch interval each time, so a missing start can be put down to the file and not
    // to the interval.
    clock.Advance(6 * kMinute);
    module->GetEntry(hash);
    EXPECT_EQ(starts.starts(), 0u);
  }
  // Shows that the same entry and clock do lead to a start once a request waits.
  WriteFile(data.submit_folder() / "waiting.submit", "x");
  module->GetEntry(hash);
  EXPECT_EQ(starts.starts(), 1u);
}

}  // namespace
}  // namespace zel::pendra::detail::testing
