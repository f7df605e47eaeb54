// The library as a host meets it: loaded at run time, reached through its two
// accessors.
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "framework/utils/file_version.h"
#include "framework/utils/text.h"
#include "generated/submission.pb.h"
#include "testing/pendra_library.h"
#include "testing/test_clock.h"
#include "testing/test_data_folder.h"
#include "testing/wait_for.h"
#include "tools/incident-server/incident_server.h"

namespace zel {
namespace {

// Nothing here calls Initialize: identity and ownership of the module are checked on a library
// that was only loaded.
TEST(ModuleLoad, BothAccessorsHandOutTheOneModule) {
  // Locals go in reverse order, so the data folder, declared first, outlives the library that
  // works in it.
  testing::TestDataFolder data;
  testing::PendraLibrary library;
  std::shared_ptr<pendra::IPendraModule> first = library.AcquirePendraModule();
  // The count is taken as a baseline because the library may hold owners of its own; only the
  // difference matters below.
  const long owners = first.use_count();
  std::shared_ptr<pendra::IPendraModule> second = library.AcquirePendraModule();
  EXPECT_EQ(first.get(), second.get());
  // One more owner on the same count proves shared ownership. A pointer wrapped anew would have a
  // count of its own and leave this one unchanged, and the module would be deleted twice.
  EXPECT_EQ(first.use_count(), owners + 1);

  pendra::IPendraModule* raw = library.AcquirePendraModuleRaw();
  EXPECT_EQ(raw, first.get());
  // The raw accessor adds no owner, so its pointer keeps nothing alive by itself.
  EXPECT_EQ(first.use_count(), owners + 1);
  EXPECT_EQ(raw->Query(), 1);
  EXPECT_EQ(*raw->State(), 0);
}

// The host and the library share one copy of the utilities, so a test
// override that the host installs (here the clock) is what the module sees.
TEST(ModuleLoad, TheHostAndTheLibraryShareTheUtilities) {
  testing::TestDataFolder data;
  // The value counts 100 ns steps since 1970: 16000000000000000 of them are 1600000000 seconds.
  const testing::TestClock clock(int64_t{16000000000000000});  // 2020-09-13
  testing::PendraLibrary library;
  std::shared_ptr<pendra::IPendraModule> module = library.AcquirePendraModule();
  module->Initialize(L"A", L"B", L"C");
  const pendra::EntryRef entry = module->AddFile(pendra::Hash(32, 0x21), L"C:\\a.exe", 1, L"");
  ASSERT_NE(entry, nullptr);
  // Exact equality works because the test clock stands still. A library with its own copy of the
  // utilities would stamp the real time instead.
  EXPECT_EQ(entry->GetCreationTime(), clock.now());
}

TEST(ModuleLoad, CarriesTheVersionTheBuildStamped) {
  const auto version = utils::file_version(to_wide(PENDRA_LIBRARY_PATH));
  const std::string text = std::to_string(version.major) + "." + std::to_string(version.minor) + "." +
                           std::to_string(version.build) + "." + std::to_string(version.revision);
  EXPECT_EQ(text, PENDRA_PROJECT_VERSION);
}

// With no Initialize and no captures, lookups give null instead of throwing, and the export is
// still a valid, empty JSON array.
TEST(ModuleLoad, InterfaceAnswersBeforeInitialization) {
  testing::TestDataFolder data;
  testing::PendraLibrary library;
  pendra::IPendraModule* module = library.AcquirePendraModuleRaw();
  EXPECT_TRUE(module->IsAutoSandboxEnabled());
  EXPECT_FALSE(module->IsIncidenceServerFlagSet());
  EXPECT_EQ(module->LookupEntry(L"anything"), nullptr);
  EXPECT_EQ(module->FindEntry(pendra::Hash(32, 0xAB)), nullptr);
  EXPECT_EQ(module->WriteEntriesToJson(), L"[]\n");
}

// An array is well-formed JSON, so the text passes the parser and fails at the check of its root.
// Catching it here needs the exception's type to match across the library boundary.
TEST(ModuleLoad, ErrorsReachTheHostAsTheirTypes) {
  testing::TestDataFolder data;
  testing::PendraLibrary library;
  pendra::IPendraModule* module = library.AcquirePendraModuleRaw();
  try {
    module->EntryFromJson(L"[]");
    FAIL() << "no exception";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "zel::pendra::PendraEntry::FromJsonValue: Json root is not an object.");
  }
}

// The connection and the module pointer are both let go before Unload, since destroying either may
// run code that lies in the library.
TEST(ModuleLoad, UnloadWithLiveConnectionsIsHarmless) {
  testing::TestDataFolder data;
  testing::PendraLibrary library;
  std::shared_ptr<pendra::IPendraModule> module = library.AcquirePendraModule();
  pendra::Connection connection = module->ConnectFileAdded([](const pendra::EntryRef&, const std::wstring&) {});
  connection->Disconnect();
  connection.reset();
  module.reset();
  library.Unload();
}

using testing::WaitFor;

// The host's view of one file: captured and asked about, submitted by the
// real submitter, classified by the reference server, taken out by the
// host; every step through the loaded library and its signals. The library
// keeps the real clock, so the removal is the host's own (the check cycle's
// removal five minutes after the verdict is Lifecycle.FromCaptureToRemoval).
TEST(ModuleLoad, AFileFromCaptureToRemovalThroughTheLibrary) {
  testing::TestDataFolder data;
  data.WriteRegistry(ZELSENDER_FOLDER);
  tools::IncidentServerOptions options;
  // An hour keeps the verdict away until the test shortens the time itself.
  options.analysis_time = std::chrono::hours(1);
  options.verdict = pendra::Clean;
  tools::IncidentServer server(options);
  server.Start();
  // The address is asked for once the server runs, and written before the library loads.
  data.WriteServerSettings(server.address());

  testing::PendraLibrary library;
  std::shared_ptr<pendra::IPendraModule> module = library.AcquirePendraModule();
  module->Initialize(L"A", L"B", L"C");
  // Signals may arrive on a thread other than the test's, so the handlers and the final check
  // share this lock.
  std::mutex mutex;
  std::vector<std::string> events;
  auto record = [&](const std::string& event) {
    std::lock_guard<std::mutex> lock(mutex);
    events.push_back(event);
  };
  std::vector<pendra::Connection> connections;
  connections.push_back(module->ConnectFileAdded(
      [&](const pendra::EntryRef&, const std::wstring& path) { record("added:" + to_narrow(path)); }));
  connections.push_back(module->ConnectFileResolved(
      [&](const pendra::EntryRef&, pendra::Classification c) { record("resolved:" + std::to_string(c)); }));
  connections.push_back(module->ConnectFileRemoved([&](const pendra::EntryRef&) { record("removed"); }));

  const pendra::Hash hash(32, 0x5A);
  const std::string raw_hash(hash.begin(), hash.end());
  pendra::EntryRef entry = module->AddFile(hash, L"C:\\samples\\a.exe", 100, L"");
  ASSERT_NE(entry, nullptr);
  EXPECT_FALSE(entry->IsOnServer());
  EXPECT_TRUE(entry->ShouldSubmit());
  // The capture already asked the server, which therefore knows the hash and the identity,
  // although it has no file yet.
  ASSERT_TRUE(server.Lookup(raw_hash));
  EXPECT_EQ(server.Lookup(raw_hash)->client_identity, "C");

  korvo::submission::proto::SubmissionRequest request;
  request.set_hash(raw_hash);
  request.set_file_name("a.exe");
  request.set_file_size(100);
  const std::string bytes = request.SerializeAsString();
  module->SendFileToServer(hash, reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size()));
  // The submitter is a separate process, so its upload is polled for rather than expected when the
  // call returns.
  ASSERT_TRUE(WaitFor([&] { return server.Lookup(raw_hash)->submissions == 1; }));

  entry = module->GetEntry(hash);
  EXPECT_TRUE(entry->IsOnServer());
  EXPECT_EQ(entry->GetClassification(), pendra::Unclassified);
  // The file is already submitted, so a zero analysis time makes its verdict due at the next
  // GetEntry, with no sleep.
  server.SetAnalysisTime(std::chrono::milliseconds(0));
  entry = module->GetEntry(hash);
  EXPECT_EQ(entry->GetClassification(), pendra::Clean);

  std::string name;
  // Entry files are named by lower-case hex, two digits a byte: 32 bytes of 0x5A give 64
  // characters.
  for (size_t i = 0; i < hash.size(); ++i) name += "5a";
  ASSERT_TRUE(std::filesystem::exists(data.pendra_folder() / name));
  module->RemoveFile(hash);
  EXPECT_FALSE(std::filesystem::exists(data.pendra_folder() / name));
  EXPECT_EQ(module->FindEntry(hash), nullptr);
  {
    std::lock_guard<std::mutex> lock(mutex);
    // The whole list is compared, so a repeated or misplaced signal fails too. The 1 is the
    // numeric value of Clean.
    EXPECT_EQ(events, (std::vector<std::string>{"added:C:\\samples\\a.exe", "resolved:1", "removed"}));
  }
  EXPECT_EQ(server.Lookup(raw_hash)->submissions, 1u);

  // Handlers, entry and module go before Unload, as their destructors may need the library's code.
  connections.clear();
  entry.reset();
  module.reset();
  library.Unload();
}

}  // namespace
}  // namespace zel
