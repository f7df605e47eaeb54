// Capturing files: what AddFile records, counts, signals and checks.
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <set>
#include <thread>
#include <vector>

#include "framework/pendra/src/pendra/module_test_fixture.h"
#include "framework/pendra/src/pendra/pendra_entry.h"
#include "framework/utils/platform/clock.h"
#include "framework/utils/platform/env.h"
#include "framework/utils/platform/last_error.h"
#include "framework/utils/staged_files.h"
#include "zel/exceptions/error.h"

namespace zel::pendra::detail::testing {
namespace {

// Encodes a protobuf varint: seven bits a byte, lowest group first, with the high bit set while
// more bytes follow. 300 gives 0xAC 0x02. The do loop makes 0 come out as one zero byte.
std::string Varint(uint64_t value) {
  std::string bytes;
  do {
    uint8_t byte = value & 0x7F;
    value >>= 7;
    if (value) byte |= 0x80;
    bytes.push_back(static_cast<char>(byte));
  } while (value);
  return bytes;
}

// AddFile saves the entry and fires file_added before its status check, and it is the check that
// needs Initialize. The exception therefore reaches the caller with the file written and the
// signal delivered, and the test looks at both.
TEST(CaptureUninitialized, SavesAndSignalsThenFailsItsCheck) {
  zel::testing::TestDataFolder data;
  TestClock clock;
  PendraModule module;
  SignalRecorder signals(module);
  const Hash hash = TestHash(1);
  const std::string path = "C:\\Dir\\App.exe";

  try {
    module.AddFile(hash, to_wide(path), 0, L"");
    FAIL() << "no exception";
  } catch (const exceptions::fatal& e) {
    EXPECT_STREQ(e.what(), "Pendra used without initialization.");
  }
  EXPECT_EQ(signals.events(), std::vector<std::string>{"added:" + path});

  // The record as it lies in the file before any check.
  std::string expected = "\x0A\x20" + std::string(hash.begin(), hash.end());
  expected += '\x12';
  // A single length byte is enough because the path has 14 characters; from 128 on the length
  // would need a longer varint.
  expected += static_cast<char>(path.size());
  expected += path;
  // The record holds milliseconds while the clock counts 10000 units to the millisecond, hence the
  // division.
  expected += '\x20' + Varint(static_cast<uint64_t>(clock.now() / 10000));
  expected += std::string("\x50\x01", 2);
  EXPECT_EQ(ReadFile(data.pendra_folder() / to_narrow(to_hex(hash, true))), expected);
}

TEST_F(ModuleTest, FirstCaptureAsksTheServiceAtOnce) {
  SignalRecorder signals(*module);
  const EntryRef entry = module->AddFile(TestHash(2), L"/opt/x/App", 4096, L"Signer \u00fc");
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(server.requests(), 1);
  EXPECT_EQ(entry->GetInsertedCount(), 1);
  EXPECT_EQ(entry->GetFilePaths(), std::vector<std::wstring>{L"/opt/x/App"});
  EXPECT_EQ(entry->GetFileSize(), 4096u);
  EXPECT_EQ(entry->GetSigner(), L"Signer \u00fc");
  // Storing milliseconds drops the rest of the clock value, so the time comes back rounded down:
  // 123456789 would return as 123450000.
  EXPECT_EQ(entry->GetCreationTime(), clock.now() / 10000 * 10000);
  EXPECT_EQ(entry->GetLastStatusCheckTime(), clock.now() / 10000 * 10000);
  EXPECT_EQ(signals.events(), std::vector<std::string>{"added:/opt/x/App"});

  // The request carries the hash and the third identity string.
  korvo::vesk::proto::Request envelope;
  ASSERT_TRUE(envelope.ParseFromString(server.last_request()));
  korvo::incidentservice::proto::IncidentRequest request;
  // The request is serialized into the envelope's body as bytes, so it takes a second parse to
  // reach its fields.
  ASSERT_TRUE(request.ParseFromString(envelope.body()));
  EXPECT_EQ(request.client_identity(), "C");
  const Hash hash = TestHash(2);
  EXPECT_EQ(request.hash(), std::string(hash.begin(), hash.end()));

  // The client was made from the identity strings, the product identity and
  // the module's own file version, in that order.
  EXPECT_EQ(server.last_header("X-Client-Id-1"), "A");
  EXPECT_EQ(server.last_header("X-Client-Id-2"), "B");
  EXPECT_EQ(server.last_header("X-Product"), "qmx/ombrelix");
  EXPECT_EQ(server.last_header("X-Product-Version"), PENDRA_PROJECT_VERSION);
  EXPECT_EQ(server.last_header("X-Client-Identity"), "C");
}

// One thread sits in a subscriber with the lock of one hash while this thread captures 16 others.
// The subscriber is released after that loop, so if a capture needed the held lock the test would
// hang rather than fail an expectation.
TEST_F(ModuleTest, CapturesOfOtherHashesGoOnWhileAnEntryIsLocked) {
  // file_timed_out fires while its entry's lock is held: a subscriber that
  // waits there keeps the lock taken.
  std::mutex mutex;
  std::condition_variable changed;
  bool locked = false;
  bool release = false;
  Connection connection = module->ConnectFileTimedOut([&](const EntryRef&) {
    std::unique_lock<std::mutex> lock(mutex);
    locked = true;
    changed.notify_all();
    changed.wait(lock, [&] { return release; });
  });
  const Hash slow = TestHash(30);
  module->AddFile(slow, L"/slow", 0, L"");
  // Past the analysis time-out, so the check made by GetEntry fires file_timed_out.
  clock.Advance(361 * kMinute);
  std::thread holder([&] { module->GetEntry(slow); });
  {
    std::unique_lock<std::mutex> lock(mutex);
    // The captures must not begin before the subscriber is known to be waiting with the entry
    // locked; otherwise the test could pass without any overlap.
    changed.wait(lock, [&] { return locked; });
  }
  for (uint8_t seed = 31; seed < 47; ++seed) {
    EXPECT_NE(module->AddFile(TestHash(seed), L"/other", 0, L""), nullptr);
  }
  {
    std::lock_guard<std::mutex> lock(mutex);
    release = true;
  }
  changed.notify_all();
  holder.join();
}

// A check loads its Backend atomically and holds it by shared_ptr, so Initialize can replace the
// backend while a request is under way without destroying the client in use. The loop's last i is
// 49, which gives the identity C49 expected at the end.
TEST_F(ModuleTest, InitializeAgainWhileChecksRun) {
  std::atomic<bool> stop{false};
  std::thread checker([&] {
    for (uint8_t seed = 50; !stop; ++seed) module->AddFile(TestHash(seed), L"/a", 0, L"");
  });
  for (int i = 0; i < 50; ++i) module->Initialize(L"A", L"B", L"C" + std::to_wstring(i));
  stop = true;
  checker.join();
  module->AddFile(TestHash(49), L"/a", 0, L"");
  korvo::vesk::proto::Request envelope;
  ASSERT_TRUE(envelope.ParseFromString(server.last_request()));
  korvo::incidentservice::proto::IncidentRequest request;
  ASSERT_TRUE(request.ParseFromString(envelope.body()));
  EXPECT_EQ(request.client_identity(), "C49");
}

// A save or a request file cut short by the end of its process leaves its
// staged file; the next start of a host removes it once it is old, and no
// other file.
TEST_F(ModuleTest, InitializeRemovesOldStagedFiles) {
  module->AddFile(TestHash(1), L"/a", 0, L"");
  std::vector<uint8_t> time_bytes;
  const int64_t two_hours_ago = platform::RealSystemTime() - int64_t{2} * 3600 * 10000000;
  // A staged file's name starts with its time as eight bytes in hex, highest byte first, which is
  // why the shift runs from 56 down to 0.
  for (int shift = 56; shift >= 0; shift -= 8) time_bytes.push_back(static_cast<uint8_t>(two_hours_ago >> shift));
  const std::string old_name = to_narrow(to_hex(time_bytes, true)) + "-00000000-0000-0000-0000-000000000000.tmp";
  const std::string fresh_name = to_narrow(utils::staged_file_name());
  const std::filesystem::path stagings[] = {data.pendra_folder() / ".staging", data.submit_folder() / ".staging"};
  for (const std::filesystem::path& staging : stagings) {
    std::filesystem::create_directories(staging);
    std::ofstream(staging / old_name) << "cut short";
    std::ofstream(staging / fresh_name) << "under way";
  }

  module->Initialize(L"A", L"B", L"C");
  for (const std::filesystem::path& staging : stagings) {
    EXPECT_FALSE(std::filesystem::exists(staging / old_name)) << staging;
    EXPECT_TRUE(std::filesystem::exists(staging / fresh_name)) << staging;
  }
  EXPECT_TRUE(std::filesystem::exists(data.lock_file()));
  EXPECT_TRUE(std::filesystem::exists(EntryFile(TestHash(1))));
}

// Paths are compared without regard to letter case. The second capture raises the count but adds
// no path and fires no signal, and the first spelling is the one kept. A different path is
// appended after it and signalled.
TEST_F(ModuleTest, RepeatCapturesCountAndNewPathsAreAppended) {
  SignalRecorder signals(*module);
  const Hash hash = TestHash(3);
  module->AddFile(hash, L"C:\\Dir\\App.exe", 0, L"");
  const EntryRef repeat = module->AddFile(hash, L"c:\\DIR\\app.EXE", 0, L"");
  EXPECT_EQ(repeat->GetInsertedCount(), 2);
  EXPECT_EQ(repeat->GetFilePaths().size(), 1u);

  const EntryRef second = module->AddFile(hash, L"D:\\Other.exe", 0, L"");
  EXPECT_EQ(second->GetInsertedCount(), 3);
  EXPECT_EQ(second->GetFilePaths(), (std::vector<std::wstring>{L"C:\\Dir\\App.exe", L"D:\\Other.exe"}));
  EXPECT_EQ(signals.events(), (std::vector<std::string>{"added:C:\\Dir\\App.exe", "added:D:\\Other.exe"}));
  EXPECT_EQ(server.requests(), 1);  // the repeats came within 60 seconds
}

TEST_F(ModuleTest, RepeatCaptureChecksOnlyAfterSixtySeconds) {
  struct Case {
    int64_t after;
    int extra_requests;
  };
  // The limit is exclusive: at exactly 60 seconds there is no request, and one clock unit later
  // there is.
  const Case cases[] = {{59 * kSecond, 0}, {60 * kSecond, 0}, {60 * kSecond + 1, 1}, {61 * kSecond, 1}};
  uint8_t seed = 10;
  for (const Case& c : cases) {
    // A new hash for each case gives it a first check at the current clock time, so the advances
    // of earlier cases do not add up.
    const Hash hash = TestHash(seed++);
    module->AddFile(hash, L"/a", 0, L"");
    const int before = server.requests();
    clock.Advance(c.after);
    module->AddFile(hash, L"/a", 0, L"");
    EXPECT_EQ(server.requests() - before, c.extra_requests) << "after " << c.after;
  }
}

// Two minutes is past the 60-second limit for repeat checks, so it is the classification that
// keeps the second capture from asking. The one request counted is that of the first capture.
TEST_F(ModuleTest, ClassifiedEntryIsCapturedWithoutARequest) {
  const Hash hash = TestHash(4);
  module->AddFile(hash, L"/a", 0, L"");
  module->ResolveFile(hash, Malicious);
  clock.Advance(2 * kMinute);
  const EntryRef entry = module->AddFile(hash, L"/a", 0, L"");
  EXPECT_EQ(server.requests(), 1);
  EXPECT_EQ(entry->GetClassification(), Malicious);
}

TEST_F(ModuleTest, CorruptEntryFileMakesCaptureThrowAndStaysAsItWas) {
  const Hash hash = TestHash(5);
  // This byte is a protobuf tag for a length-delimited field whose length is missing, so the
  // record cannot be parsed. AddFile throws before it gets to SaveToFile, which leaves the file as
  // it was.
  WriteFile(EntryFile(hash), "\x0A");
  EXPECT_THROW(module->AddFile(hash, L"/a", 0, L""), exceptions::error);
  EXPECT_EQ(ReadFile(EntryFile(hash)), "\x0A");
}

// The record is written by hand because the limit, 2147483647, cannot be reached by capturing. One
// more increment would overflow the signed count. The classification spares the capture a status
// check.
TEST_F(ModuleTest, CaptureCountStopsAtTheLargestValue) {
  const Hash hash = TestHash(6);
  gpb::PendraEntry record;
  record.set_hash(std::string(hash.begin(), hash.end()));
  record.set_inserted_count(std::numeric_limits<int32_t>::max());
  record.set_classification(1);
  WriteFile(EntryFile(hash), record.SerializeAsString());
  EXPECT_EQ(module->AddFile(hash, L"/a", 0, L"")->GetInsertedCount(), std::numeric_limits<int32_t>::max());
}

// Passes writes on to the default Env until failing is set, then returns false with the disk-full
// code as the last error. The switch lets a test make one good save, one failed save and another
// good one through the same override.
class FullDisk : public platform::EnvWrapper {
 public:
  FullDisk() : EnvWrapper(platform::Env::Default()) {}
  bool WriteFile(platform::FileHandle file, const void* data, uint32_t size, uint32_t* written) override {
    if (failing) {
      platform::SetLastError(platform::kErrorDiskFull);
      return false;
    }
    return EnvWrapper::WriteFile(file, data, size, written);
  }
  std::atomic<bool> failing{false};
};

TEST_F(ModuleTest, FailedSaveKeepsThePreviousEntryFile) {
  const Hash hash = TestHash(7);
  module->AddFile(hash, L"/a", 0, L"");
  const std::string before = ReadFile(EntryFile(hash));
  FullDisk disk;
  // Declared after disk, so it is destroyed first and the override ends while the object it points
  // to still exists.
  platform::ScopedEnvOverride override_env(&disk);
  disk.failing = true;
  try {
    module->AddFile(hash, L"/b", 0, L"");
    FAIL() << "no exception";
  } catch (const exceptions::error& e) {
    // The exception carries the last error that FullDisk set; 112 is the Windows code for a full
    // disk.
    EXPECT_EQ(e.code(), 112);
    EXPECT_NE(std::string(e.what()).find("zel::pendra::PendraEntry::SaveToFile: Cannot write data to "),
              std::string::npos);
  }
  EXPECT_EQ(ReadFile(EntryFile(hash)), before);
  disk.failing = false;
  // The count is 2 and not 3: the failed capture raised it just in memory, and this one starts
  // again from the file. For the same reason /b is still a new path here.
  EXPECT_EQ(module->AddFile(hash, L"/b", 0, L"")->GetInsertedCount(), 2);
}

// The entry file of one path can be neither opened for reading nor looked
// at, for a reason other than its absence (an I/O error, a folder on the
// way that may not be searched).
class UnseenEntryFile : public platform::EnvWrapper {
 public:
  UnseenEntryFile(const std::filesystem::path& entry_file, uint32_t open_error, uint32_t look_error)
      : EnvWrapper(platform::Env::Default()),
        path_(to_wide(entry_file.string())),
        open_error_(open_error),
        look_error_(look_error) {}
  platform::FileHandle OpenFile(const std::wstring& path, uint32_t access, uint32_t share, uint32_t disposition,
                                uint32_t flags) override {
    if (path == path_ && (access & platform::kGenericWrite) == 0) {
      platform::SetLastError(open_error_);
      return platform::kInvalidFile;
    }
    return EnvWrapper::OpenFile(path, access, share, disposition, flags);
  }
  uint32_t GetAttributes(const std::wstring& path) override {
    if (path != path_) return EnvWrapper::GetAttributes(path);
    platform::SetLastError(look_error_);
    return platform::kInvalidAttributes;
  }

 private:
  std::wstring path_;
  uint32_t open_error_;
  uint32_t look_error_;
};

// An entry that cannot be read is not an absent one: no operation may take
// it for missing, and a capture must not save a fresh entry over it.
TEST_F(ModuleTest, EntryThatCannotBeReadIsNeitherReplacedNorTakenForAbsent) {
  const Hash hash = TestHash(9);
  gpb::PendraEntry record;
  record.set_hash(std::string(hash.begin(), hash.end()));
  record.add_file_paths("/a");
  record.set_inserted_count(5);
  record.set_classification(2);
  record.set_creation_time(1234);
  record.set_last_status_check_time(static_cast<uint64_t>(clock.now() / 10000));
  const std::string bytes = record.SerializeAsString();
  WriteFile(EntryFile(hash), bytes);
  SignalRecorder signals(*module);

  struct Operation {
    const char* name;
    std::function<void()> run;
  };
  const Operation operations[] = {
      {"AddFile", [&] { module->AddFile(hash, L"/b", 0, L""); }},
      {"GetEntry", [&] { module->GetEntry(hash); }},
      {"FindEntry", [&] { module->FindEntry(hash); }},
      {"EnableFile", [&] { module->EnableFile(hash); }},
      {"ResolveFile", [&] { module->ResolveFile(hash, Clean); }},
      {"RemoveFile", [&] { module->RemoveFile(hash); }},
  };
  for (const uint32_t look_error : {platform::kErrorAccessDenied, platform::kErrorIoDevice}) {
    UnseenEntryFile env(EntryFile(hash), platform::kErrorAccessDenied, look_error);
    platform::ScopedEnvOverride override_env(&env);
    for (const Operation& operation : operations) {
      SCOPED_TRACE(std::string(operation.name) + ", the look fails with " + std::to_string(look_error));
      try {
        operation.run();
        ADD_FAILURE() << "no error";
      } catch (const exceptions::error& e) {
        EXPECT_EQ(e.code(), 5);
        EXPECT_EQ(std::string(e.what()), "get_file_content '" + EntryFile(hash).string() + "'");
      }
      EXPECT_EQ(ReadFile(EntryFile(hash)), bytes);
      EXPECT_TRUE(signals.events().empty());
    }
  }
  const EntryRef entry = module->FindEntry(hash);
  EXPECT_EQ(entry->GetInsertedCount(), 5);
  EXPECT_EQ(entry->GetClassification(), Malicious);
}

// The same with a real fault: the entry folder may not be searched. Root
// passes every permission, so the case is only made where it is honoured.
TEST_F(ModuleTest, EntryInAFolderThatMayNotBeSearchedIsNeitherReplacedNorTakenForAbsent) {
  const Hash hash = TestHash(10);
  module->AddFile(hash, L"/a", 0, L"");
  module->ResolveFile(hash, Malicious);
  const std::string bytes = ReadFile(EntryFile(hash));
  const std::filesystem::path folder = data.pendra_folder();
  const auto permissions = std::filesystem::status(folder).permissions();
  std::filesystem::permissions(folder, std::filesystem::perms::owner_write | std::filesystem::perms::owner_read);
  std::error_code unseen;
  const bool honoured = !std::filesystem::exists(EntryFile(hash), unseen) && unseen;
  if (honoured) {
    for (const char* name : {"AddFile", "GetEntry", "FindEntry", "RemoveFile"}) {
      SCOPED_TRACE(name);
      try {
        const std::string operation = name;
        if (operation == "AddFile") module->AddFile(hash, L"/b", 0, L"");
        if (operation == "GetEntry") module->GetEntry(hash);
        if (operation == "FindEntry") module->FindEntry(hash);
        if (operation == "RemoveFile") module->RemoveFile(hash);
        ADD_FAILURE() << "no error";
      } catch (const exceptions::error& e) {
        EXPECT_EQ(e.code(), 5);
      }
    }
  }
  std::filesystem::permissions(folder, permissions);
  if (!honoured) GTEST_SKIP() << "this user passes a folder's permissions (root), so the fault cannot be made";
  EXPECT_EQ(ReadFile(EntryFile(hash)), bytes);
  EXPECT_EQ(module->FindEntry(hash)->GetInsertedCount(), 1);
}

// Each capture loads, changes and rewrites the same file, so a lost update would leave the count
// below 16 * 1000 = 16000. Whether a path is new is decided under the entry's lock too, so a
// single capture signals each of the four paths.
TEST_F(ModuleTest, ConcurrentCapturesOfOneHashAreAllCounted) {
  constexpr int kThreads = 16;
  constexpr int kCaptures = 1000;
  const Hash hash = TestHash(8);
  std::atomic<int> added{0};
  std::mutex paths_mutex;
  std::set<std::wstring> added_paths;
  Connection connection = module->ConnectFileAdded([&](const EntryRef&, const std::wstring& path) {
    ++added;
    // file_added runs on the capturing thread after the entry's lock is released, so two callbacks
    // can overlap and the set needs its own mutex.
    std::lock_guard<std::mutex> lock(paths_mutex);
    added_paths.insert(path);
  });
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Four distinct paths, each spelt in two letter cases.
      const std::wstring path = (t % 2 ? L"C:\\DIR\\APP" : L"c:\\dir\\app") + std::to_wstring(t % 4);
      for (int i = 0; i < kCaptures; ++i) module->AddFile(hash, path, 0, L"");
    });
  }
  for (std::thread& thread : threads) thread.join();

  const EntryRef entry = module->FindEntry(hash);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->GetInsertedCount(), kThreads * kCaptures);
  EXPECT_EQ(entry->GetFilePaths().size(), 4u);
  EXPECT_EQ(added.load(), 4);
  EXPECT_EQ(added_paths.size(), 4u);
}

// The last removal may fall before or after the last capture, so both a missing entry and a
// present one are right. What must not happen is a half-written file, which would make a load
// throw. The results of the racing captures are ignored, since a removal between the save and the
// check makes AddFile return null.
TEST_F(ModuleTest, RemoveRacingCaptureLeavesNoEntryOrAFreshOne) {
  const Hash hash = TestHash(9);
  std::atomic<bool> stop{false};
  std::thread remover([&] {
    while (!stop) module->RemoveFile(hash);
  });
  for (int i = 0; i < 300; ++i) module->AddFile(hash, L"/a", 0, L"");
  stop = true;
  remover.join();

  const EntryRef entry = module->FindEntry(hash);  // loads without error, or is gone
  if (entry) {
    EXPECT_GE(entry->GetInsertedCount(), 1);
  }
  module->RemoveFile(hash);
  EXPECT_EQ(module->AddFile(hash, L"/a", 0, L"")->GetInsertedCount(), 1);
}

// The three captures use different hashes, so each is a first capture with count 1, and the
// subscribers already see that count. /a reaches both in connection order, /b just the second, and
// /c neither.
TEST_F(ModuleTest, SubscribersAreCalledInOrderUntilDisconnected) {
  std::vector<std::string> calls;
  Connection first = module->ConnectFileAdded([&](const EntryRef& e, const std::wstring& p) {
    calls.push_back("first:" + to_narrow(p) + ":" + std::to_string(e->GetInsertedCount()));
  });
  Connection second = module->ConnectFileAdded([&](const EntryRef& e, const std::wstring& p) {
    calls.push_back("second:" + to_narrow(p) + ":" + std::to_string(e->GetInsertedCount()));
  });
  module->AddFile(TestHash(20), L"/a", 0, L"");
  first->Disconnect();
  module->AddFile(TestHash(21), L"/b", 0, L"");
  second.reset();  // destroying the connection ends it too
  module->AddFile(TestHash(22), L"/c", 0, L"");
  EXPECT_EQ(calls, (std::vector<std::string>{"first:/a:1", "second:/a:1", "second:/b:1"}));
}

// The exception ends the firing, so the later subscriber is not called, and it leaves AddFile
// before the status check. The entry was saved before the signal, which is why FindEntry still
// sees the count of 1.
TEST_F(ModuleTest, ThrowingSubscriberReachesTheCallerAfterTheSave) {
  bool later_called = false;
  Connection thrower = module->ConnectFileAdded(
      [](const EntryRef&, const std::wstring&) { throw std::runtime_error("subscriber failed"); });
  Connection later = module->ConnectFileAdded([&](const EntryRef&, const std::wstring&) { later_called = true; });
  const Hash hash = TestHash(23);
  EXPECT_THROW(module->AddFile(hash, L"/a", 0, L""), std::runtime_error);
  EXPECT_FALSE(later_called);
  EXPECT_EQ(module->FindEntry(hash)->GetInsertedCount(), 1);
}

// The connection is used after its signal is gone, and then disconnected a second time; both calls
// must do nothing.
TEST(Connections, OutliveTheModuleHarmlessly) {
  zel::testing::TestDataFolder data;
  auto module = std::make_shared<PendraModule>();
  Connection connection = module->ConnectFileRemoved([](const EntryRef&) {});
  module.reset();
  connection->Disconnect();
  connection->Disconnect();
}

// After ten minutes a repeat capture would ask the service again. FindEntry returns the stored
// entry and the request count stays at 1, the request of the first capture.
TEST_F(ModuleTest, FindEntryNeitherChecksNorCreates) {
  const Hash hash = TestHash(24);
  EXPECT_EQ(module->FindEntry(hash), nullptr);
  EXPECT_FALSE(std::filesystem::exists(EntryFile(hash)));
  module->AddFile(hash, L"/a", 0, L"");
  clock.Advance(10 * kMinute);
  EXPECT_EQ(module->FindEntry(hash)->GetInsertedCount(), 1);
  EXPECT_EQ(server.requests(), 1);
  EXPECT_EQ(module->LookupEntry(L"/a"), nullptr);
}

// An entry lives in its file, so with the folder gone both lookups return null instead of
// throwing. The next capture creates a new entry, and its count starts again at 1 rather than
// going on to 2.
TEST_F(ModuleTest, PendraFolderRemovedBehindTheModulesBackIsMadeAgainByTheNextCapture) {
  const Hash hash = TestHash(25);
  module->AddFile(hash, L"/a", 0, L"");
  std::filesystem::remove_all(data.pendra_folder());
  EXPECT_EQ(module->FindEntry(hash), nullptr);
  EXPECT_EQ(module->GetEntry(hash), nullptr);

  module->AddFile(hash, L"/a", 0, L"");
  EXPECT_TRUE(std::filesystem::is_regular_file(EntryFile(hash)));
  EXPECT_EQ(module->FindEntry(hash)->GetInsertedCount(), 1);
}

}  // namespace
}  // namespace zel::pendra::detail::testing
