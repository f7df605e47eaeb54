// Files of other kinds under the names of entry files, through the loaded
// library: a FIFO, a socket, a device, a link to a FIFO, a folder. Opening
// one never waits for a peer. An operation on its hash fails as on an
// unreadable entry file (a folder is no entry file at all), and the export
// and the push sweep go on over the other entries. (The lines they log for
// the files they skip are pendractl's tests: the log module of a process
// keeps the file of its first test.)
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "framework/utils/platform/special_file.h"
#include "framework/utils/text.h"
#include "generated/quarantineentry.pb.h"
#include "testing/pendra_library.h"
#include "testing/test_data_folder.h"
#include "tools/incident-server/incident_server.h"
#include "zel/exceptions/error.h"

namespace zel {
namespace {

namespace fs = std::filesystem;
using platform::testing::MakeSpecialFile;
using platform::testing::SpecialFile;

pendra::Hash HashOf(uint8_t byte) { return pendra::Hash(32, byte); }
std::string Raw(const pendra::Hash& hash) { return std::string(hash.begin(), hash.end()); }

// What a special file is made as, under the entry file name of its hash.
// The special files' hashes sort before the entries', so that the sweeps
// meet them first.
struct Kind {
  const char* name;
  uint8_t hash_byte;
  std::function<bool(const fs::path&)> make;
  bool is_entry_file;  // false: a folder, which names no entry
};

const std::vector<Kind>& Kinds() {
  auto special = [](SpecialFile kind) {
    return [kind](const fs::path& path) { return MakeSpecialFile(path.wstring(), kind); };
  };
  static const std::vector<Kind> kinds = {
      {"fifo", 0x01, special(SpecialFile::kFifo), true},
      {"socket", 0x02, special(SpecialFile::kSocket), true},
      {"device", 0x03, special(SpecialFile::kCharacterDevice), true},
      {"link to a fifo", 0x04,
       [](const fs::path& path) {
         const fs::path target = path.parent_path() / "elsewhere.fifo";
         std::error_code error;
         fs::create_symlink(target, path, error);
         return !error && MakeSpecialFile(target.wstring(), SpecialFile::kFifo);
       },
       true},
      {"folder", 0x05, [](const fs::path& path) { return fs::create_directory(path); }, false},
  };
  return kinds;
}

class SpecialEntryFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server.Start();
    data.WriteServerSettings(server.address());
    module = library.AcquirePendraModule();
    module->Initialize(L"A", L"B", L"C");
    for (const pendra::Hash& hash : entries) ASSERT_NE(module->AddFile(hash, L"/samples/a.exe", 1, L""), nullptr);
    for (const Kind& kind : Kinds()) {
      if (kind.make(EntryFile(HashOf(kind.hash_byte)))) {
        made.push_back(&kind);
      } else {
        // A device needs the privilege to make one.
        ASSERT_STREQ(kind.name, "device") << "cannot make a " << kind.name;
      }
    }
  }
  void TearDown() override {
    module.reset();
    library.Unload();
  }

  fs::path EntryFile(const pendra::Hash& hash) const {
    return data.pendra_folder() / to_narrow(to_hex(hash, true));
  }

  // Runs `operation` and waits a while for it: a call that hangs fails the
  // test rather than stopping it, and is then let go by opening the FIFOs
  // from their other side.
  void WithoutWaiting(const std::string& what, const std::function<void()>& operation) {
    std::future<void> done = std::async(std::launch::async, operation);
    if (done.wait_for(std::chrono::seconds(10)) == std::future_status::ready) return done.get();
    ADD_FAILURE() << what << " hangs";
    std::ofstream(EntryFile(HashOf(0x01)));
    std::ofstream(data.pendra_folder() / "elsewhere.fifo");
    done.wait();
  }

  zel::testing::TestDataFolder data;
  tools::IncidentServer server{tools::IncidentServerOptions{}};
  zel::testing::PendraLibrary library;
  std::shared_ptr<pendra::IPendraModule> module;
  const std::vector<pendra::Hash> entries = {HashOf(0xE1), HashOf(0xE2)};
  std::vector<const Kind*> made;
};

// The error of an unreadable entry file: its open's code, 5, and the read's
// message naming the path.
TEST_F(SpecialEntryFilesTest, OperationsOnTheHashFailAsForAnUnreadableEntryFile) {
  for (const Kind* kind : made) {
    SCOPED_TRACE(kind->name);
    const pendra::Hash hash = HashOf(kind->hash_byte);
    const std::string unreadable = "get_file_content '" + EntryFile(hash).string() + "'";
    auto found = [](const pendra::EntryRef& entry) { return std::string(entry ? "an entry" : "no entry"); };
    const std::vector<std::pair<std::string, std::function<std::string()>>> operations = {
        {"FindEntry", [&] { return found(module->FindEntry(hash)); }},
        {"GetEntry", [&] { return found(module->GetEntry(hash)); }},
        {"AddFile", [&] { return found(module->AddFile(hash, L"/samples/b.exe", 1, L"")); }},
        {"EnableFile", [&] { return module->EnableFile(hash), std::string("done"); }},
        {"ResolveFile", [&] { return module->ResolveFile(hash, pendra::Clean), std::string("done"); }},
        {"RemoveFile", [&] { return module->RemoveFile(hash), std::string("done"); }},
    };
    for (const auto& [name, operation] : operations) {
      std::string outcome;
      WithoutWaiting(name, [&] {
        try {
          outcome = operation();
        } catch (const exceptions::error& e) {
          outcome = std::string(e.what()) + " (" + std::to_string(e.code()) + ")";
        }
      });
      if (kind->is_entry_file) {
        EXPECT_EQ(outcome, unreadable + " (5)") << name;
      } else if (name == "AddFile") {
        // The new entry cannot take the folder's place.
        EXPECT_EQ(outcome, "zel::pendra::PendraEntry::SaveToFile: Cannot create " + EntryFile(hash).string() +
                               " file. (5)");
      } else {
        EXPECT_EQ(outcome, name.find("Entry") != std::string::npos ? "no entry" : "done") << name;
      }
    }
  }
}

TEST_F(SpecialEntryFilesTest, ExportGoesOnOverTheOtherEntries) {
  std::wstring text;
  WithoutWaiting("WriteEntriesToJson", [&] { text = module->WriteEntriesToJson(); });
  const std::vector<pendra::EntryRef> exported = module->ReadEntriesFromJson(text);
  ASSERT_EQ(exported.size(), entries.size()) << to_narrow(text);
  for (size_t i = 0; i < entries.size(); ++i) EXPECT_EQ(exported[i]->GetHash(), entries[i]);
}

// An entry whose verdict is older than the time verdicts are kept: the
// sweep's removal of it.
void WriteOldVerdict(const fs::path& path, const pendra::Hash& hash) {
  pendra::gpb::PendraEntry record;
  record.set_hash(Raw(hash));
  record.add_file_paths("/samples/old.exe");
  record.set_classification(pendra::Clean);
  const auto hour_ago = std::chrono::system_clock::now() - std::chrono::hours(1);
  record.set_last_status_check_time(static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(hour_ago.time_since_epoch()).count()));
  std::ofstream(path, std::ios::binary) << record.SerializeAsString();
}

// The sweep meets the special files first, then asks about the waiting
// entries and removes the old verdict; the special files stay as they are.
TEST_F(SpecialEntryFilesTest, PushSweepGoesOnOverTheOtherEntries) {
  const pendra::Hash old_verdict = HashOf(0xE3);
  WriteOldVerdict(EntryFile(old_verdict), old_verdict);
  std::vector<uint32_t> queries_before;
  for (const pendra::Hash& hash : entries) queries_before.push_back(server.Lookup(Raw(hash))->queries);

  WithoutWaiting("OnPushNotification", [&] { module->OnPushNotification(); });

  for (size_t i = 0; i < entries.size(); ++i) EXPECT_GT(server.Lookup(Raw(entries[i]))->queries, queries_before[i]);
  EXPECT_FALSE(fs::exists(EntryFile(old_verdict))) << "the old verdict was not removed";
  for (const Kind* kind : made) {
    EXPECT_NE(fs::symlink_status(EntryFile(HashOf(kind->hash_byte))).type(), fs::file_type::regular) << kind->name;
    EXPECT_FALSE(server.Lookup(Raw(HashOf(kind->hash_byte)))) << kind->name;
  }
}

}  // namespace
}  // namespace zel
