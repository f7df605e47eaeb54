// Export of all entries and import of entry lists.
#include <set>

#include "framework/pendra/src/pendra/json_text.h"
#include "framework/pendra/src/pendra/module_test_fixture.h"
#include "framework/pendra/src/pendra/pendra_entry.h"
#include "zel/exceptions/error.h"

namespace zel::pendra::detail::testing {
namespace {

// Compares the whole message, so a changed prefix fails too. An exception of another type is not
// caught here and fails the calling test.
void ExpectError(const std::function<void()>& call, const std::string& message) {
  try {
    call();
    ADD_FAILURE() << "no exception, expected " << message;
  } catch (const exceptions::error& e) {
    EXPECT_EQ(e.what(), message);
  }
}

TEST_F(ModuleTest, EmptyFolderExportsAnEmptyArray) { EXPECT_EQ(module->WriteEntriesToJson(), L"[]\n"); }

TEST_F(ModuleTest, ExportLeavesOutFilesThatAreNoEntries) {
  const Hash hash = TestHash(1);
  module->AddFile(hash, L"/a", 0, L"");
  WriteFile(data.pendra_folder() / "readme", "x");
  // 62 digits decode to 31 bytes, so ListedEntryHash returns an empty hash and the export passes
  // over the file without a log line; the count of 2 below depends on that.
  WriteFile(data.pendra_folder() / std::string(62, 'a'), "x");
  // 64 lower-case digits pass IsEntryFileName, so this file gets as far as being loaded. The
  // exception is caught per file and the text cut back to its earlier length, which keeps the
  // array parsable.
  WriteFile(data.pendra_folder() / std::string(64, 'b'), "\x0A");  // named right, not an entry
  const std::vector<EntryRef> entries = module->ReadEntriesFromJson(module->WriteEntriesToJson());
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0]->GetHash(), hash);
  // "readme" is not hexadecimal and the 64-digit file is not an entry: both logged.
  EXPECT_EQ(CountLogLines(process_log, "zel::pendra::detail::PendraModule::WriteEntriesToJson"), 2);
}

TEST_F(ModuleTest, ExportThenImportGivesTheSameEntries) {
  const Hash first = TestHash(2);
  const Hash second = TestHash(3);
  module->AddFile(first, L"/a", 10, L"S");
  // The same hash again: the path joins the existing entry, so three calls leave two entries.
  module->AddFile(first, L"/b", 10, L"S");
  module->AddFile(second, L"/c", 0, L"");
  module->ResolveFile(second, Clean);
  const std::wstring text = module->WriteEntriesToJson();
  const std::vector<EntryRef> imported = module->ReadEntriesFromJson(text);
  ASSERT_EQ(imported.size(), 2u);
  for (const EntryRef& entry : imported) {
    // Matched by hash, as the array follows the folder listing rather than the order of the calls
    // above.
    const EntryRef stored = module->FindEntry(entry->GetHash());
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(entry->GetFilePaths(), stored->GetFilePaths());
    EXPECT_EQ(entry->GetClassification(), stored->GetClassification());
    EXPECT_EQ(entry->GetCreationTime(), stored->GetCreationTime());
    EXPECT_EQ(entry->GetLastStatusCheckTime(), stored->GetLastStatusCheckTime());
    EXPECT_EQ(entry->GetExpectedEndTime(), stored->GetExpectedEndTime());
    EXPECT_EQ(entry->GetInsertedCount(), stored->GetInsertedCount());
  }
}

// The export writes entry by entry; its text is the compact writer's text
// of the array of all entry records.
TEST_F(ModuleTest, ExportIsTheCompactTextOfTheArrayOfRecords) {
  // Backslashes, quotes and non-ASCII letters must come out escaped, and 5 << 32 is 21474836480, a
  // size that does not fit in 32 bits.
  module->AddFile(TestHash(4), L"C:\\Pfad\\f\u00fcr \"x\".exe", 5ull << 32, L"Signer \u4e2d");
  module->AddFile(TestHash(4), L"/second", 0, L"");
  module->AddFile(TestHash(5), L"/b", 1, L"");
  module->ResolveFile(TestHash(5), Malicious);
  module->AddFile(TestHash(6), L"/c", 0, L"");
  module->EnableFile(TestHash(6));
  WriteFile(data.pendra_folder() / "readme", "x");

  Json::Value records(Json::arrayValue);
  std::set<std::string> names;
  for (const auto& item : std::filesystem::directory_iterator(data.pendra_folder())) {
    // The iterator's order is unspecified, while the texts are compared whole; the set sorts the
    // paths into the order expected of the export.
    if (item.is_regular_file() && item.path().filename() != "readme") names.insert(item.path().string());
  }
  for (const std::string& name : names) {
    // A fresh object per file, where the export reloads one object for all of them: a path or
    // verdict left over from the previous entry would show as a difference in the text.
    const std::shared_ptr<PendraEntry> entry = PendraEntry::CreateEmpty();
    entry->LoadFromFile(to_wide(name));
    records.append(entry->ToJsonValue());
  }
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(module->WriteEntriesToJson(), to_wide(WriteCompactJson(records)));
}

TEST_F(ModuleTest, ImportRejectsTextThatIsNoEntryList) {
  ExpectError([&] { module->ReadEntriesFromJson(L"{}"); },
              "zel::pendra::detail::PendraModule::ReadEntriesFromJson: json array expected.");
  ExpectError([&] { module->ReadEntriesFromJson(L"["); },
              "zel::pendra::detail::PendraModule::ReadEntriesFromJson: Invalid json string.");
  // The element's own exception reaches the caller unchanged, and one bad element fails the whole
  // import: no partial list is returned.
  ExpectError([&] { module->ReadEntriesFromJson(L"[{\"hash\": 5}]"); },
              "zel::pendra::PendraEntry::FromJsonValue: hash member is not an array.");
  EXPECT_EQ(module->ReadEntriesFromJson(L"/* none */ []").size(), 0u);
}

TEST_F(ModuleTest, EntryFromJsonStoresNothing) {
  const EntryRef entry = module->EntryFromJson(L"{\"hash\":[1,2],\"file_paths\":[\"/x\"],\"classification\":1}");
  EXPECT_EQ(entry->GetHash(), (Hash{1, 2}));
  EXPECT_EQ(entry->GetClassification(), Clean);
  // The export reads the folder, so an empty array shows that no entry file was written.
  EXPECT_EQ(module->WriteEntriesToJson(), L"[]\n");
  ExpectError([&] { module->EntryFromJson(L"[]"); },
              "zel::pendra::PendraEntry::FromJsonValue: Json root is not an object.");
}

}  // namespace
}  // namespace zel::pendra::detail::testing
