/*
 * Checks the entry file byte for byte: what SaveToFile writes, what LoadFromFile accepts, and
 * which error each failure throws. The fixture gives each test its own folder and moves raw bytes
 * in and out with plain streams, so files the module would not write itself can be loaded too. The
 * second half routes the platform calls through an environment that fails on demand and checks
 * that a failed save leaves the previous entry readable. In the expected bytes a field key is the
 * field number times 8 plus the wire type, so 0x18 is field 3 as a varint.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "framework/pendra/src/pendra/pendra_entry.h"
#include "framework/utils/file_content.h"
#include "framework/utils/folder_listing.h"
#include "framework/utils/platform/clock.h"
#include "framework/utils/platform/env.h"
#include "framework/utils/platform/last_error.h"
#include "testing/bytes.h"
#include "testing/test_clock.h"
#include "zel/exceptions/error.h"

namespace zel::pendra {
namespace {

namespace fs = std::filesystem;
using exceptions::error;
using ::zel::testing::TestClock;

using testing::Bytes;

// A fresh folder for the test's entry files, removed afterwards.
class PendraEntryFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A random suffix keeps test processes that run at the same time out of each other's folders.
    std::random_device random;
    folder_ = fs::temp_directory_path() / ("pendra_entry_file_test_" + std::to_string(random()));
    fs::create_directories(folder_);
  }
  void TearDown() override {
    // The overload with an error code does not throw, so a file that cannot be removed does not
    // fail the test.
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }

  std::wstring PathOf(const std::string& name) const { return (folder_ / name).wstring(); }
  std::wstring Folder() const { return folder_.wstring(); }

  // The ASSERT needs a void function and leaves only this helper; after a failed write the calling
  // test still runs on.
  void WriteRaw(const std::wstring& path, const std::string& bytes) const {
    std::ofstream out(fs::path(path), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good());
  }
  std::string ReadRaw(const std::wstring& path) const {
    // A file that cannot be opened also reads as an empty string, so a test that expects an empty
    // file has to check that it exists as well.
    std::ifstream in(fs::path(path), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // The bytes SaveToFile writes for `entry`.
  std::string Saved(const PendraEntry& entry) {
    // The name is fixed, so a second call in one test replaces the first file; the bytes returned
    // are those of the latest save.
    const std::wstring path = PathOf("saved");
    entry.SaveToFile(path);
    return ReadRaw(path);
  }

  std::shared_ptr<PendraEntry> Load(const std::string& bytes) {
    const std::wstring path = PathOf("loaded");
    WriteRaw(path, bytes);
    // A new entry for each call, so nothing from an earlier case can leak into the next one of a
    // loop.
    auto entry = PendraEntry::CreateEmpty();
    entry->LoadFromFile(path);
    return entry;
  }

  fs::path folder_;
};

TEST_F(PendraEntryFileTest, CaptureIsWrittenFieldByField) {
  // 1700000000000 ms as a varint: 80 d0 95 ff bc 31.
  TestClock clock(17000000000000000);
  std::vector<uint8_t> hash(32);
  // The first byte is 0, so the test would notice a hash cut off at a NUL.
  for (size_t i = 0; i < hash.size(); ++i) hash[i] = static_cast<uint8_t>(i * 7);
  const auto entry = PendraEntry::Create(hash, 0, L"");
  // Create leaves the count at 0; raising it here is what puts the final 0x50 0x01 into the file.
  entry->record().set_inserted_count(entry->record().inserted_count() + 1);
  const std::string path = "C:\\Users\\x\\app.exe";
  entry->AddFilePath(path);

  // Key 0x0A is field 1 with a length, and 0x20 is that length, the 32 hash bytes.
  std::string expected = Bytes({0x0A, 0x20}) + std::string(hash.begin(), hash.end());
  // The path has 18 bytes; a length below 128 fits the single byte written here.
  expected += Bytes({0x12, static_cast<uint8_t>(path.size())}) + path;
  // Key 0x20 is field 4, the creation time, and key 0x50 is field 10, the count. Size 0 and an
  // empty signer were left absent by Create, so no bytes for them may appear.
  expected += Bytes({0x20, 0x80, 0xD0, 0x95, 0xFF, 0xBC, 0x31, 0x50, 0x01});
  EXPECT_EQ(Saved(*entry), expected);
}

TEST_F(PendraEntryFileTest, NegativeCountTakesTenBytes) {
  const auto entry = PendraEntry::CreateEmpty();
  // A negative int32 is sign-extended to 64 bits before it is written. Nine 0xFF bytes carry 7
  // bits each, 63 in all, and the closing 0x01 carries the last one; with the key that makes
  // eleven bytes.
  entry->record().set_inserted_count(-1);
  EXPECT_EQ(Saved(*entry), Bytes({0x50, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}));
}

TEST_F(PendraEntryFileTest, AllFieldsSurviveASaveAndLoad) {
  const auto entry = PendraEntry::CreateEmpty();
  gpb::PendraEntry& r = entry->record();
  // Holds a NUL and a byte that is not valid UTF-8, since a hash is raw bytes and must not be
  // treated as text.
  r.set_hash(Bytes({0x00, 0xFF}));
  r.add_file_paths("a");
  r.add_file_paths("\xC3\xA4");
  r.set_classification(Suspicious);
  r.set_creation_time(1);
  r.set_expected_end_time(2);
  r.set_submit_time(3);
  r.set_last_status_check_time(4);
  // Set to false on purpose: the field has to come back as present, not merely read as false.
  r.set_is_on_server(false);
  r.set_is_enabled(true);
  r.set_inserted_count(5);
  r.set_file_size(-6);
  r.set_signer("s");
  r.set_usual_analysis_duration(7);
  const auto loaded = Load(Saved(*entry));
  // Comparing the serialized records covers the fields in one step; the numeric ones mostly hold
  // different values, so two swapped fields would show.
  EXPECT_EQ(loaded->record().SerializeAsString(), r.SerializeAsString());
  EXPECT_TRUE(loaded->record().has_is_on_server());
}

TEST_F(PendraEntryFileTest, StrictTwinReadsEveryFieldAlike) {
  // The twin that decides field 3 on reading must not drop or reinterpret
  // any other field of the record.
  gpb::PendraEntry record;
  record.set_hash("h");
  record.add_file_paths("p");
  record.set_classification(Clean);
  record.set_creation_time(1);
  record.set_expected_end_time(2);
  record.set_submit_time(3);
  record.set_last_status_check_time(4);
  record.set_is_on_server(true);
  record.set_is_enabled(true);
  record.set_inserted_count(-5);
  record.set_file_size(6);
  record.set_signer("s");
  record.set_usual_analysis_duration(7);
  gpb::StrictPendraEntry strict;
  ASSERT_TRUE(strict.ParseFromString(record.SerializeAsString()));
  // A field the twin did not know would land here. Parse moves the twin's unknown fields into the
  // record, so the next save would then write that field twice, once as known and once as unknown.
  EXPECT_TRUE(strict.unknown_fields().empty());
  // Equal bytes show that the twin also gives the fields the same numbers and encodings.
  EXPECT_EQ(strict.SerializeAsString(), record.SerializeAsString());
}

// The first parse accepts 5 as a classification. The scan then finds a value above 3, so the
// strict twin is consulted, which has no verdict and keeps 5 as an unknown field; Parse clears the
// classification and takes over the unknown field.
TEST_F(PendraEntryFileTest, ClassificationOutsideTheVerdictsReadsAsUnclassified) {
  // hash 0xAA, classification 5, creation_time 7.
  const auto entry = Load(Bytes({0x0A, 0x01, 0xAA, 0x18, 0x05, 0x20, 0x07}));
  EXPECT_EQ(entry->GetClassification(), Unclassified);
  EXPECT_EQ(entry->record().hash(), "\xAA");
  EXPECT_EQ(entry->record().creation_time(), 7u);
  // Written back unchanged, after the known fields.
  EXPECT_EQ(Saved(*entry), Bytes({0x0A, 0x01, 0xAA, 0x20, 0x07, 0x18, 0x05}));
}

// The record in memory takes any number, and saving does not check it; the range is enforced on
// loading alone. A save and a load are therefore not symmetrical for values outside 0 to 3.
TEST_F(PendraEntryFileTest, StoredOutOfRangeClassificationIsWrittenButNotReadBack) {
  const auto entry = PendraEntry::CreateEmpty();
  entry->record().set_classification(7);
  const std::string bytes = Saved(*entry);
  EXPECT_EQ(bytes, Bytes({0x18, 0x07}));
  EXPECT_EQ(Load(bytes)->GetClassification(), Unclassified);
}

// Covers both ways through Parse: files whose field 3 holds only verdicts skip the second parse,
// the others go through the strict twin. Both must give the same result as a closed enumeration
// would.
TEST_F(PendraEntryFileTest, Field3KeepsTheLastValidValueAndEveryOtherInPlace) {
  // The value -1 can stand for an absent classification because Unclassified compares equal to it.
  struct Case {
    const char* name;
    std::string file;
    int32_t classification;  // -1: absent
    std::string saved;
  };
  // Key 0x68 is field 13, which the record does not know. In the 64-bit case the 7-bit groups 1,
  // 0, 0, 0 and 16 make 2^32 + 1, whose low 32 bits are the verdict 1, so it is saved again in the
  // short form. Key 0x1A is field 3 with a length instead of a varint: the scan skips it, and it
  // stays unknown beside the valid 0x18 0x01.
  const Case cases[] = {
      {"valid after invalid", Bytes({0x18, 0x09, 0x18, 0x01}), 1, Bytes({0x18, 0x01, 0x18, 0x09})},
      {"invalid after valid", Bytes({0x18, 0x02, 0x18, 0x09}), 2, Bytes({0x18, 0x02, 0x18, 0x09})},
      {"negative", Bytes({0x18, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}), -1,
       Bytes({0x18, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01})},
      // Unknown fields keep the order in which they were read.
      {"before an unknown field", Bytes({0x18, 0x05, 0x68, 0x01, 0x20, 0x07}), -1,
       Bytes({0x20, 0x07, 0x18, 0x05, 0x68, 0x01})},
      {"after an unknown field", Bytes({0x68, 0x01, 0x18, 0x05}), -1, Bytes({0x68, 0x01, 0x18, 0x05})},
      // Only verdicts: the last one counts, nothing stays unknown.
      {"two verdicts", Bytes({0x18, 0x01, 0x18, 0x03}), 3, Bytes({0x18, 0x03})},
      {"verdict among unknown fields", Bytes({0x68, 0x01, 0x18, 0x02, 0x68, 0x03}), 2,
       Bytes({0x18, 0x02, 0x68, 0x01, 0x68, 0x03})},
      {"verdict in a 64-bit varint", Bytes({0x18, 0x81, 0x80, 0x80, 0x80, 0x10}), 1, Bytes({0x18, 0x01})},
      {"field 3 as bytes is unknown", Bytes({0x1A, 0x01, 0x05, 0x18, 0x01}), 1, Bytes({0x18, 0x01, 0x1A, 0x01, 0x05})},
  };
  for (const Case& c : cases) {
    // For 0x18 0x02 0x18 0x09 the first parse ends with 9, the last value read; only the twin
    // brings back 2 and keeps 9 as unknown.
    const auto entry = Load(c.file);
    EXPECT_EQ(entry->GetClassification(), c.classification) << c.name;
    EXPECT_EQ(Saved(*entry), c.saved) << c.name;
  }
}

// An entry that carries fields this record does not define must not lose them when it is loaded,
// changed and saved. Without a classification Parse stops after its first parse, so the twin plays
// no part here.
TEST_F(PendraEntryFileTest, UnknownFieldsSurviveALoadAndASave) {
  // Field 13 (varint), then field 20 (length-delimited) and field 99
  // (fixed32) after the known fields.
  const std::string file = Bytes({0x0A, 0x01, 0x11, 0x50, 0x02, 0x68, 0x2A, 0xA2, 0x01, 0x02, 'h', 'i', 0x9D,
                                  0x06, 0x01, 0x02, 0x03, 0x04});
  const auto entry = Load(file);
  EXPECT_EQ(entry->GetInsertedCount(), 2);
  // The bytes match exactly only because the unknown fields already stand behind the known ones; a
  // save writes them in that order.
  EXPECT_EQ(Saved(*entry), file);
}

TEST_F(PendraEntryFileTest, RepeatedPathFieldGivesPathsInOrder) {
  // The letters are deliberately out of alphabetical order, so sorting or removing duplicates on
  // the way would be noticed.
  const auto entry = Load(Bytes({0x12, 0x01, 'c', 0x12, 0x01, 'a', 0x12, 0x01, 'b'}));
  EXPECT_EQ(entry->GetFilePaths(), (std::vector<std::wstring>{L"c", L"a", L"b"}));
}

// A load does not merge: the signer and the path set before are gone, although the file mentions
// neither field.
TEST_F(PendraEntryFileTest, LoadingReplacesTheWholeContent) {
  const auto entry = PendraEntry::CreateEmpty();
  entry->record().set_signer("old");
  entry->AddFilePath("old");
  const std::wstring path = PathOf("entry");
  WriteRaw(path, Bytes({0x50, 0x01}));
  entry->LoadFromFile(path);
  EXPECT_EQ(entry->record().SerializeAsString(), Bytes({0x50, 0x01}));
}

// The check for an empty file comes before the record is cleared, so this failure leaves the
// entry's old content in place. Only the text is compared, because the code is whatever last error
// the platform holds at that moment.
TEST_F(PendraEntryFileTest, EmptyFileFailsAsEmpty) {
  const std::wstring path = PathOf("empty");
  WriteRaw(path, "");
  const auto entry = PendraEntry::CreateEmpty();
  try {
    entry->LoadFromFile(path);
    FAIL() << "no error";
  } catch (const error& e) {
    EXPECT_EQ(std::string(e.what()),
              "zel::pendra::PendraEntry::LoadFromFile: Empty " + (folder_ / "empty").string() + " pendra entry file.");
  }
}

TEST_F(PendraEntryFileTest, MessagesGiveThePathAsUtf8) {
  // Created through the module's own file calls, so the name is the one the
  // platform makes of the wide path.
  const std::wstring path = Folder() + L"/\u00e9ntry %s";
  // An entry without fields saves as zero bytes, which is the quickest way to a file that fails to
  // load with its path in the message.
  PendraEntry::CreateEmpty()->SaveToFile(path);
  try {
    PendraEntry::CreateEmpty()->LoadFromFile(path);
    FAIL() << "no error";
  } catch (const error& e) {
    EXPECT_EQ(std::string(e.what()), "zel::pendra::PendraEntry::LoadFromFile: Empty " + folder_.string() +
                                         "/\xC3\xA9ntry %s pendra entry file.");
  }
}

// Each of these files already fails the library's own parse, so the strict twin is never asked.
// The record is cleared before the parse, so a caller must not expect the old content after this
// error.
TEST_F(PendraEntryFileTest, MalformedRecordFailsAsNotValid) {
  struct Case {
    const char* name;
    std::string file;
  };
  const Case cases[] = {
      {"field 1 key without its length", Bytes({0x0A})},
      {"length beyond the end", Bytes({0x0A, 0x05, 0x01})},
      {"varint longer than ten bytes",
       Bytes({0x20, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01})},
      {"field number 0", Bytes({0x00, 0x01})},
      {"end-group key", Bytes({0x0C})},
  };
  for (const Case& c : cases) {
    const std::wstring path = PathOf("bad");
    WriteRaw(path, c.file);
    const auto entry = PendraEntry::CreateEmpty();
    try {
      entry->LoadFromFile(path);
      // Unlike FAIL, this does not leave the test, so the remaining cases still run.
      ADD_FAILURE() << c.name << ": no error";
    } catch (const error& e) {
      EXPECT_EQ(e.code(), -1) << c.name;
      EXPECT_EQ(std::string(e.what()), "zel::pendra::PendraEntry::LoadFromFile: " + (folder_ / "bad").string() +
                                           " is not a valid pendra entry file.")
          << c.name;
    }
  }
}

// The error comes from get_file_content, before any content is checked, so its text names that
// function and not LoadFromFile. LoadFromFileIfPresent is the variant that answers false for a
// missing path instead.
TEST_F(PendraEntryFileTest, MissingFileFailsWithTheReadError) {
  const auto entry = PendraEntry::CreateEmpty();
  try {
    entry->LoadFromFile(PathOf("missing"));
    FAIL() << "no error";
  } catch (const error& e) {
    EXPECT_EQ(e.code(), 2);
    EXPECT_EQ(std::string(e.what()), "get_file_content '" + (folder_ / "missing").string() + "'");
  }
}

// Saving such an entry succeeds and creates the file, yet LoadFromFile refuses it as empty, so an
// entry needs at least one field to survive a save and a load.
TEST_F(PendraEntryFileTest, EntryWithoutFieldsGivesAnEmptyFile) {
  const std::wstring path = PathOf("entry");
  PendraEntry::CreateEmpty()->SaveToFile(path);
  EXPECT_TRUE(fs::is_regular_file(fs::path(path)));
  EXPECT_EQ(fs::file_size(fs::path(path)), 0u);
}

TEST_F(PendraEntryFileTest, SaveReplacesTheWholeFile) {
  const std::wstring path = PathOf("entry");
  // Longer than the new content of two bytes, so any rest of the old file would show up behind it.
  WriteRaw(path, std::string(100, 'x'));
  const auto entry = PendraEntry::CreateEmpty();
  entry->record().set_inserted_count(1);
  entry->SaveToFile(path);
  EXPECT_EQ(ReadRaw(path), Bytes({0x50, 0x01}));
}

TEST_F(PendraEntryFileTest, StagingFolderIsNeverListedAsAFile) {
  const std::wstring path = PathOf("entry");
  const auto entry = PendraEntry::CreateEmpty();
  entry->record().set_inserted_count(1);
  entry->SaveToFile(path);
  // The first save creates the staging folder and the entry file; the second finds both in place
  // and has to replace an existing file.
  entry->SaveToFile(path);

  EXPECT_EQ(utils::list_folder(Folder(), L"*", false, true), (std::set<std::wstring>{path}));
  EXPECT_TRUE(fs::is_directory(folder_ / ".staging"));
  // The folder itself stays for later saves, but the temporary files must be gone.
  EXPECT_TRUE(fs::is_empty(folder_ / ".staging"));
}

// Fails the chosen call with the chosen error, forwarding all others.
class FaultyEnv : public platform::EnvWrapper {
 public:
  // Calls that are not overridden reach the real platform, so a save runs on real files up to the
  // chosen fault.
  FaultyEnv() : EnvWrapper(platform::Env::Default()) {}
  // In these three settings 0 means that the call works normally; any other value is the error
  // code it fails with.
  uint32_t fail_writes_with = 0;
  uint32_t fail_creation_with = 0;
  uint32_t fail_replacement_with = 0;

  bool ReplaceFile(const std::wstring& from, const std::wstring& to) override {
    if (fail_replacement_with == 0) return EnvWrapper::ReplaceFile(from, to);
    // The code has to be set before returning false, since a failed save reports the platform's
    // last error code.
    platform::SetLastError(fail_replacement_with);
    return false;
  }

  bool WriteFile(platform::FileHandle file, const void* data, uint32_t size, uint32_t* written) override {
    if (fail_writes_with == 0) return EnvWrapper::WriteFile(file, data, size, written);
    platform::SetLastError(fail_writes_with);
    return false;
  }
  platform::FileHandle OpenFile(const std::wstring& path, uint32_t access, uint32_t share, uint32_t disposition,
                                uint32_t flags) override {
    // Only opens that ask for write access fail; reading goes on as usual.
    if (fail_creation_with == 0 || (access & platform::kGenericWrite) == 0)
      return EnvWrapper::OpenFile(path, access, share, disposition, flags);
    platform::SetLastError(fail_creation_with);
    return platform::kInvalidFile;
  }
};

class PendraEntrySaveFailureTest : public PendraEntryFileTest {
 protected:
  void SetUp() override {
    PendraEntryFileTest::SetUp();
    path_ = PathOf("entry");
    // Saved while the real environment is still in force, so a complete file exists before any
    // fault is switched on.
    auto previous = PendraEntry::CreateEmpty();
    previous->record().set_hash("old");
    previous->record().set_inserted_count(4);
    previous->SaveToFile(path_);
    previous_bytes_ = ReadRaw(path_);
  }

  // Saves a different entry and returns the error it throws.
  error FailedSave() {
    const auto entry = PendraEntry::CreateEmpty();
    // Both values differ from the previous entry, so even a partly written new entry could not
    // pass for the old one.
    entry->record().set_hash("new");
    entry->record().set_inserted_count(5);
    try {
      entry->SaveToFile(path_);
    } catch (const error& e) {
      return e;
    }
    // FAIL cannot be used in a function that returns a value. The error with code 0 lets the test
    // go on, and its check of the code then fails too.
    ADD_FAILURE() << "the save did not fail";
    return error(0);
  }

  // Called after the override has ended, so the checks read through the real platform. The bytes
  // must be unchanged, no extra file may be listed, the staging folder must be empty, and the
  // entry must still load with count 4 and not 5.
  void ExpectPreviousEntryIntact() {
    EXPECT_EQ(ReadRaw(path_), previous_bytes_);
    EXPECT_EQ(utils::list_folder(Folder(), L"*", false, true), (std::set<std::wstring>{path_}));
    EXPECT_TRUE(fs::is_empty(folder_ / ".staging"));
    auto entry = PendraEntry::CreateEmpty();
    entry->LoadFromFile(path_);
    EXPECT_EQ(entry->GetInsertedCount(), 4);
  }

  std::wstring path_;
  std::string previous_bytes_;
  // A member, so it outlives the override, which is given its address and ends with its inner
  // block.
  FaultyEnv env_;
};

TEST_F(PendraEntrySaveFailureTest, FullDiskKeepsThePreviousEntry) {
  // The temporary file can be opened but not filled. This is the only step reported as "Cannot
  // write data to"; the other steps read "Cannot create".
  env_.fail_writes_with = platform::kErrorDiskFull;
  {
    platform::ScopedEnvOverride override(&env_);
    const error e = FailedSave();
    EXPECT_EQ(e.code(), 112);
    EXPECT_EQ(std::string(e.what()), "zel::pendra::PendraEntry::SaveToFile: Cannot write data to " +
                                         (folder_ / "entry").string() + " file.");
  }
  ExpectPreviousEntryIntact();
}

TEST_F(PendraEntrySaveFailureTest, UncreatableFileKeepsThePreviousEntry) {
  env_.fail_creation_with = platform::kErrorAccessDenied;
  {
    platform::ScopedEnvOverride override(&env_);
    // The message names the entry file and not the temporary one, because SaveToFile builds it
    // from the path it was given.
    const error e = FailedSave();
    EXPECT_EQ(e.code(), 5);
    EXPECT_EQ(std::string(e.what()), "zel::pendra::PendraEntry::SaveToFile: Cannot create " +
                                         (folder_ / "entry").string() + " file.");
  }
  ExpectPreviousEntryIntact();
}

// A file that another process holds cannot be replaced: the save reports
// it as a save in place reports a file that it cannot create.
TEST_F(PendraEntrySaveFailureTest, HeldFileKeepsThePreviousEntry) {
  // The new content is already complete in the staging folder when this step fails, so the save
  // also has to remove that file; ExpectPreviousEntryIntact checks that it did.
  env_.fail_replacement_with = platform::kErrorSharingViolation;
  {
    platform::ScopedEnvOverride override(&env_);
    const error e = FailedSave();
    EXPECT_EQ(e.code(), 32);
    EXPECT_EQ(std::string(e.what()), "zel::pendra::PendraEntry::SaveToFile: Cannot create " +
                                         (folder_ / "entry").string() + " file.");
  }
  ExpectPreviousEntryIntact();
}

}  // namespace
}  // namespace zel::pendra
