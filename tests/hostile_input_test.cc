// Hostile input at the module's boundary: JSON nested deeper than any
// reader allows, huge arrays, records of the protobuf library's size limit
// and beyond, hashes of 0 and 10,000 bytes, and paths with every kind of
// Unicode the host can hand over in a wide string. None may crash the host
// or throw anything but the module's own errors.
#include <set>

#include "framework/pendra/src/pendra/module_test_fixture.h"
#include "framework/pendra/src/pendra/pendra_entry.h"
#include "framework/utils/platform/env.h"
#include "framework/utils/platform/last_error.h"
#include "zel/exceptions/error.h"

namespace zel::pendra::detail::testing {
namespace {

std::wstring Nested(size_t depth, const std::wstring& inner = L"") {
  return std::wstring(depth, L'[') + inner + std::wstring(depth, L']');
}

template <class Operation>
std::string ErrorOf(Operation&& operation) {
  try {
    operation();
  } catch (const exceptions::error& e) {
    return e.what();
  }
  return "no error";
}

using HostileInputTest = ModuleTest;

TEST_F(HostileInputTest, JsonNestedTooDeeplyIsInvalidJson) {
  for (const size_t depth : {1001, 100000, 1000000}) {
    SCOPED_TRACE(depth);
    EXPECT_EQ(ErrorOf([&] { module->ReadEntriesFromJson(Nested(depth)); }),
              "zel::pendra::detail::PendraModule::ReadEntriesFromJson: Invalid json string.");
    EXPECT_EQ(ErrorOf([&] { module->EntryFromJson(L"{\"hash\":" + Nested(depth) + L"}"); }),
              "zel::pendra::PendraEntry::ParseJson: Invalid json string.");
    const auto entry = PendraEntry::CreateEmpty();
    EXPECT_EQ(ErrorOf([&] { entry->ParseJson(Nested(depth)); }), "zel::pendra::PendraEntry::ParseJson: Invalid json string.");
  }
  // Deep, but within what the reader reads: JSON, just no entry list.
  EXPECT_EQ(ErrorOf([&] { module->ReadEntriesFromJson(Nested(900)); }),
            "zel::pendra::PendraEntry::FromJsonValue: Json root is not an object.");
}

TEST_F(HostileInputTest, HugeArraysAreReadWhole) {
  std::wstring list = L"[";
  for (int i = 0; i < 20000; ++i) list += (i ? L"," : L"") + std::wstring(L"{\"hash\":[1,2]}");
  list += L"]";
  EXPECT_EQ(module->ReadEntriesFromJson(list).size(), 20000u);

  std::wstring hash = L"{\"hash\":[";
  for (int i = 0; i < 200000; ++i) hash += (i ? L"," : L"") + std::to_wstring(i % 256);
  hash += L"],\"file_paths\":[";
  for (int i = 0; i < 20000; ++i) hash += (i ? L",\"p" : L"\"p") + std::to_wstring(i) + L"\"";
  hash += L"]}";
  const EntryRef entry = module->EntryFromJson(hash);
  EXPECT_EQ(entry->GetHash().size(), 200000u);
  EXPECT_EQ(entry->GetHash()[257], 1);
  EXPECT_EQ(entry->GetFilePaths().size(), 20000u);
  EXPECT_EQ(module->EntryFromJson(entry->ToJson())->ToJson(), entry->ToJson());
}

// The entry file of a capture whose path fills the record up to `size`
// bytes.
std::string RecordOfSize(const Hash& hash, size_t size) {
  gpb::PendraEntry record;
  record.set_hash(std::string(hash.begin(), hash.end()));
  record.set_inserted_count(1);
  const size_t fixed = record.ByteSizeLong() + 1 + 4;  // the path's key and a 4-byte length
  record.add_file_paths(std::string(size - fixed, 'p'));
  EXPECT_EQ(record.ByteSizeLong(), size);
  return record.SerializeAsString();
}

// The protobuf library reads a record from memory up to 2 GiB; 64 MiB, the
// limit of its streams, is no limit here.
TEST_F(HostileInputTest, RecordsOf64MiBAndMoreLoadAndSave) {
  const Hash hash = TestHash(1);
  WriteFile(EntryFile(hash), RecordOfSize(hash, size_t{64} << 20));
  const EntryRef entry = module->AddFile(hash, L"/next", 0, L"");
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->GetInsertedCount(), 2);
  EXPECT_GT(std::filesystem::file_size(EntryFile(hash)), size_t{64} << 20);

  WriteFile(EntryFile(hash), RecordOfSize(hash, (size_t{64} << 20) + 1));
  const auto larger = PendraEntry::CreateEmpty();
  larger->LoadFromFile(to_wide(EntryFile(hash).string()));
  EXPECT_EQ(larger->record().file_paths(0).size() + 32 + 2 + 1 + 4 + 2, (size_t{64} << 20) + 1);
}

TEST_F(HostileInputTest, DeeplyNestedGroupsInAnEntryFileAreNotValid) {
  // Unknown fields of the group type nest; the library stops at its depth limit.
  const Hash hash = TestHash(2);
  WriteFile(EntryFile(hash), std::string(100000, '\x7b'));  // start of group 15, again and again
  EXPECT_EQ(ErrorOf([&] { module->FindEntry(hash); }),
            "zel::pendra::PendraEntry::LoadFromFile: " + EntryFile(hash).string() + " is not a valid pendra entry file.");
}

TEST_F(HostileInputTest, EmptyHashHasNoEntryAndTouchesNoFolder) {
  SignalRecorder signals(*module);
  const Hash empty;
  // The entry file of the empty hash would be the pendra folder itself,
  // which a save refuses as opening a folder for writing does.
  try {
    module->AddFile(empty, L"/a", 0, L"");
    ADD_FAILURE() << "no error";
  } catch (const exceptions::error& e) {
    EXPECT_EQ(e.code(), 5);
    EXPECT_EQ(std::string(e.what()),
              "zel::pendra::PendraEntry::SaveToFile: Cannot create " + data.pendra_folder().string() + " file.");
  }
  EXPECT_EQ(module->FindEntry(empty), nullptr);
  EXPECT_EQ(module->GetEntry(empty), nullptr);
  module->EnableFile(empty);
  module->ResolveFile(empty, Clean);
  module->RemoveFile(empty);
  module->SendFileToServer(empty, nullptr, 0);
  EXPECT_TRUE(std::filesystem::is_directory(data.pendra_folder()));
  for (const auto& item : std::filesystem::directory_iterator(data.product_folder())) {
    EXPECT_TRUE(item.path() == data.pendra_folder() || item.path() == data.submit_folder()) << item.path();
  }
  EXPECT_TRUE(signals.events().empty());
}

TEST_F(HostileInputTest, HashOf10000BytesIsTooLongForAFileName) {
  SignalRecorder signals(*module);
  const Hash hash = TestHash(3, 10000);
  const std::filesystem::path entry_file = data.pendra_folder() / to_narrow(to_hex(hash, true));
  // The platform's own code for a file of that name (206 on Linux; Windows
  // names the failure of the rename in its own way).
  const std::filesystem::path probe = data.root() / "probe";
  WriteFile(probe, "x");
  std::filesystem::create_directories(data.pendra_folder());
  ASSERT_FALSE(platform::Env::Default()->ReplaceFile(probe.wstring(), entry_file.wstring()));
  const uint32_t too_long = platform::LastError();
  ASSERT_NE(too_long, 0u);
  std::filesystem::remove(probe);

  const exceptions::error e = [&] {
    try {
      module->AddFile(hash, L"/a", 0, L"");
    } catch (const exceptions::error& error) {
      return error;
    }
    return exceptions::error(0);
  }();
  EXPECT_EQ(e.code(), static_cast<int32_t>(too_long));
  EXPECT_EQ(std::string(e.what()),
            "zel::pendra::PendraEntry::SaveToFile: Cannot create " + entry_file.string() + " file.");
  EXPECT_EQ(module->FindEntry(hash), nullptr);
  module->RemoveFile(hash);
  EXPECT_EQ(data.StagedFileCount(), 0u);
  EXPECT_TRUE(signals.events().empty());
  EXPECT_EQ(CountLogLines(process_log, "File added to pendra. Hash: " + to_narrow(to_hex(hash, false))), 1);
}

TEST_F(HostileInputTest, HashesOfOtherLengthsAreEntriesTheSweepSkips) {
  for (const size_t size : {1, 31, 33, 100}) {
    SCOPED_TRACE(size);
    const Hash hash = TestHash(4, size);
    ASSERT_NE(module->AddFile(hash, L"/a", 0, L""), nullptr);
    EXPECT_EQ(module->FindEntry(hash)->GetHash(), hash);
  }
  const int requests = server.requests();
  module->OnPushNotification();
  EXPECT_EQ(server.requests(), requests);
  EXPECT_EQ(module->WriteEntriesToJson(), L"[]\n");
}

// Paths as the host may hand them over: astral characters, lone and
// reversed surrogates, values beyond Unicode, control characters, marks
// that reorder or hide text, separators and dots that look like a way out.
TEST_F(HostileInputTest, PathsWithEveryKindOfUnicodeAreStoredAsText) {
  struct Case {
    const char* name;
    std::wstring path;
  };
  const std::vector<Case> cases = {
      {"astral", L"C:\\\U0001F600\\\U00010000\\\U0010FFFF.exe"},
      {"lone high surrogate", std::wstring(L"C:\\a") + wchar_t(0xD800) + L".exe"},
      {"lone low surrogate", std::wstring(L"C:\\a") + wchar_t(0xDFFF) + L".exe"},
      {"reversed pair", std::wstring(L"C:\\") + wchar_t(0xDC00) + wchar_t(0xD800) + L".exe"},
      {"beyond Unicode", std::wstring(L"C:\\") + wchar_t(0x110000) + wchar_t(0x7FFFFFFF) + L".exe"},
      {"control characters", L"C:\\\x01\x02\x1b[31m\x7f\x85\r\n\t.exe"},
      {"format marks", L"C:\\\u202Eexe.txt\u200B\uFEFF\u2028\u2029"},
      {"noncharacters", L"C:\\\uFFFE\uFFFF\U0001FFFE.exe"},
      {"combining", L"C:\\e\u0301\u0338\u20DD.exe"},
      {"way out", L"..\\..\\..\\..\\etc/passwd/../%s%n%x.exe"},
      {"very long", L"C:\\" + std::wstring(100000, L'\u00e9')},
  };
  SignalRecorder signals(*module);
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    signals.clear();
    const Hash hash = TestHash(static_cast<uint8_t>(10 + i));
    const EntryRef entry = module->AddFile(hash, c.path, 0, c.path);
    ASSERT_NE(entry, nullptr);
    // Stored as UTF-8: what cannot be encoded becomes U+FFFD.
    const std::wstring stored = to_wide(to_narrow(c.path));
    EXPECT_EQ(entry->GetFilePaths(), std::vector<std::wstring>{stored});
    EXPECT_EQ(entry->GetSigner(), stored);
    EXPECT_EQ(signals.events(), std::vector<std::string>{"added:" + to_narrow(c.path)});
    // The same path again is a repeat capture.
    EXPECT_EQ(module->AddFile(hash, c.path, 0, L"")->GetFilePaths().size(), 1u);
    EXPECT_EQ(module->EntryFromJson(entry->ToJson())->ToJson(), entry->ToJson());
    // The path is data: the only file is the entry file of the hash.
    EXPECT_TRUE(std::filesystem::exists(EntryFile(hash)));
  }
  const std::vector<EntryRef> exported = module->ReadEntriesFromJson(module->WriteEntriesToJson());
  EXPECT_EQ(exported.size(), cases.size());
  for (const EntryRef& entry : exported) EXPECT_EQ(module->FindEntry(entry->GetHash())->ToJson(), entry->ToJson());
  // The entry files; beside them only the store's lock file and the test's
  // own files (the registry is no file on Windows).
  const std::set<std::filesystem::path> own = {data.root() / "settings.json", data.root() / "registry.json",
                                               data.log_file(), data.lock_file()};
  size_t files = 0;
  for (const auto& item : std::filesystem::recursive_directory_iterator(data.root())) {
    files += item.is_regular_file() && own.count(item.path()) == 0;
  }
  EXPECT_EQ(files, cases.size());
}

}  // namespace
}  // namespace zel::pendra::detail::testing
