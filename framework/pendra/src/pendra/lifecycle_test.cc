// One file from capture to removal, over real HTTP with the reference
// incident server and the real submitter program.
#include <chrono>
#include <thread>

#include "framework/pendra/src/pendra/module_test_fixture.h"
#include "generated/submission.pb.h"
#include "testing/wait_for.h"
#include "tools/incident-server/incident_server.h"

namespace zel::pendra::detail::testing {
namespace {

using zel::testing::WaitFor;

TEST(Lifecycle, FromCaptureToRemoval) {
  zel::testing::TestDataFolder data;
  data.WriteRegistry(ZELSENDER_FOLDER);
  TestClock clock;
  tools::IncidentServerOptions options;
  // An hour of analysis holds the verdict back, so the stages before it can be checked; setting
  // the time to zero further down releases it.
  options.analysis_time = std::chrono::hours(1);
  options.verdict = 1;
  tools::IncidentServer server(options);
  server.Start();
  data.WriteServerSettings(server.address());

  PendraModule module;
  module.Initialize(L"A", L"B", L"C");
  SignalRecorder signals(module);
  const Hash hash = TestHash(1);
  const std::string raw_hash(hash.begin(), hash.end());

  // Captured and asked about at once: the server does not know it yet.
  EntryRef entry = module.AddFile(hash, L"/samples/a.exe", 100, L"");
  EXPECT_FALSE(entry->IsOnServer());
  EXPECT_TRUE(entry->ShouldSubmit());
  // The module's question alone makes the server know the hash, before anything is submitted. The
  // client identity recorded with it is the third argument of Initialize.
  ASSERT_TRUE(server.Lookup(raw_hash));
  EXPECT_EQ(server.Lookup(raw_hash)->client_identity, "C");

  // Submitted: the module stores the request and starts zelSender, which delivers it.
  korvo::submission::proto::SubmissionRequest request;
  request.set_hash(raw_hash);
  request.set_file_name("a.exe");
  request.set_file_size(100);
  const std::string bytes = request.SerializeAsString();
  module.SendFileToServer(hash, reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size()));
  ASSERT_TRUE(WaitFor([&] { return server.Lookup(raw_hash)->submissions == 1; }));
  // The server's count can rise before the submit folder has been emptied, so that is waited for
  // separately.
  ASSERT_TRUE(WaitFor([&] {
    for (const auto& item : std::filesystem::directory_iterator(data.submit_folder())) {
      if (item.is_regular_file()) return false;
    }
    return true;
  }));

  clock.Advance(61 * kSecond);
  entry = module.GetEntry(hash);
  EXPECT_TRUE(entry->IsOnServer());
  EXPECT_EQ(entry->GetClassification(), Unclassified);

  server.SetAnalysisTime(std::chrono::milliseconds(0));
  clock.Advance(61 * kSecond);
  entry = module.GetEntry(hash);
  EXPECT_EQ(entry->GetClassification(), Clean);
  // The status check that found the file on the server without a verdict fired no signal: two
  // events, not three.
  EXPECT_EQ(signals.events(), (std::vector<std::string>{"added:/samples/a.exe", "resolved:1"}));

  // One clock unit more than five minutes after the verdict was seen. The GetEntry call itself
  // brings about the removal, so its result is not used.
  clock.Advance(5 * kMinute + 1);
  module.GetEntry(hash);
  EXPECT_FALSE(std::filesystem::exists(data.pendra_folder() / to_narrow(to_hex(hash, true))));
  EXPECT_EQ(signals.events().back(), "removed");
  // The status checks along the way have not led to a second submission.
  EXPECT_EQ(server.Lookup(raw_hash)->submissions, 1u);
}

}  // namespace
}  // namespace zel::pendra::detail::testing
