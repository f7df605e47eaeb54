// The submitter program against the reference incident server.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "components/zelsender/submit_folder.h"
#include "generated/submission.pb.h"
#include "framework/utils/platform/env.h"
#include "framework/utils/text.h"
#include "tests/test_data_folder.h"
#include "tools/incident-server/incident_server.h"

namespace zelsender {
namespace {

std::string Hash(int n) {
  std::string hash(32, '\0');
  for (size_t i = 0; i < hash.size(); ++i) hash[i] = static_cast<char>(n * 31 + i);
  return hash;
}

void WriteRequest(const std::filesystem::path& file, const std::string& hash) {
  korvo::submission::proto::SubmissionRequest request;
  request.set_hash(hash);
  request.set_file_name("sample.exe");
  request.set_file_size(3);
  request.set_content("abc");
  std::ofstream(file, std::ios::binary) << request.SerializeAsString();
}

size_t WaitingFiles(const std::filesystem::path& folder) {
  size_t count = 0;
  for (const auto& item : std::filesystem::directory_iterator(folder)) count += item.path().extension() == ".submit";
  return count;
}

class ZelSenderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server.Start();
    data.WriteSettings("{\"korvodef://config/Pendra/IncidenceServer\": \"" + server.address() + "\"}");
    std::filesystem::create_directories(folder);
  }
  // Starts zelSender the way the module does and waits for the folder to settle.
  void Launch(int processes) {
    const std::wstring command = L"\"" + zel::to_wide(ZELSENDER_PATH) + L"\" --send submits --path \"" +
                                 zel::to_wide(folder.string());
    for (int i = 0; i < processes; ++i) {
      ASSERT_EQ(zel::platform::Env::Default()->StartHiddenProcess(command), 0u);
    }
  }
  bool WaitUntil(const std::function<bool()>& done) {
    for (int i = 0; i < 400 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return done();
  }

  zel::testing::TestDataFolder data;
  zel::tools::IncidentServer server{zel::tools::IncidentServerOptions{}};
  std::filesystem::path folder = data.root() / "submit";
};

TEST_F(ZelSenderTest, SeveralSubmittersNeverSendAFileTwice) {
  constexpr int kFiles = 40;
  for (int i = 0; i < kFiles; ++i) WriteRequest(folder / (std::to_string(i) + ".submit"), Hash(i));
  Launch(4);
  ASSERT_TRUE(WaitUntil([&] { return WaitingFiles(folder) == 0; }));
  ASSERT_TRUE(WaitUntil([&] {
    for (int i = 0; i < kFiles; ++i) {
      if (!server.Lookup(Hash(i)) || server.Lookup(Hash(i))->submissions == 0) return false;
    }
    return true;
  }));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // let stragglers finish
  for (int i = 0; i < kFiles; ++i) EXPECT_EQ(server.Lookup(Hash(i))->submissions, 1u) << i;
}

TEST_F(ZelSenderTest, BadFilesAreLoggedAndLeftInPlace) {
  std::ofstream(folder / "bad.submit", std::ios::binary) << "not a request";
  WriteRequest(folder / "good.submit", Hash(1));
  Launch(1);
  ASSERT_TRUE(WaitUntil([&] { return !std::filesystem::exists(folder / "good.submit"); }));
  ASSERT_TRUE(WaitUntil([&] {
    std::ifstream log(data.log_file());
    std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    return text.find("bad.submit left in place") != std::string::npos;
  }));
  EXPECT_TRUE(std::filesystem::exists(folder / "bad.submit"));
}

TEST_F(ZelSenderTest, UnreachableBackEndKeepsTheFile) {
  WriteRequest(folder / "kept.submit", Hash(2));
  server.Stop();
  Launch(1);
  ASSERT_TRUE(WaitUntil([&] {
    std::ifstream log(data.log_file());
    std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    return text.find("kept.submit kept for the next launch") != std::string::npos;
  }));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(std::filesystem::exists(folder / "kept.submit"));
}

// A claim's age is the time since it was claimed, whenever the request was
// written: a second launch must not take back what the first one just claimed.
TEST(SubmitFolderTest, ClaimsAreGivenBackOnlyWhenTheClaimIsOld) {
  using std::chrono::hours;
  using std::chrono::milliseconds;
  using std::chrono::minutes;
  struct Case {
    const char* name;
    std::filesystem::file_time_type::duration written_ago;
    std::chrono::system_clock::duration stale_after;
    bool given_back;
  };
  const Case cases[] = {
      {"old request, new claim", hours(24 * 30), minutes(10), false},
      {"new request, new claim", hours(0), minutes(10), false},
      {"old request, old claim", hours(24 * 30), milliseconds(10), true},
      {"new request, old claim", hours(0), milliseconds(10), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zel::testing::TestDataFolder data;
    const std::filesystem::path folder = data.root() / "submit";
    std::filesystem::create_directories(folder);
    const std::filesystem::path request = folder / "a.submit";
    WriteRequest(request, Hash(1));
    std::filesystem::last_write_time(request, std::filesystem::file_time_type::clock::now() - c.written_ago);

    const std::optional<ClaimedFile> claimed = SubmitFolder(folder).Claim(request);
    ASSERT_TRUE(claimed);
    std::this_thread::sleep_for(milliseconds(30));
    SubmitFolder(folder).ReleaseStaleClaims(c.stale_after);  // another launch
    EXPECT_EQ(std::filesystem::exists(request), c.given_back);
    EXPECT_EQ(std::filesystem::exists(claimed->claimed), !c.given_back);
  }
}

// A claimed name without the claim time comes from an earlier version:
// given back by its write time, as that version did, never kept unsent.
TEST(SubmitFolderTest, ClaimsWithoutATimeAreGivenBackByTheirWriteTime) {
  for (const bool old : {false, true}) {
    SCOPED_TRACE(old ? "written a day ago" : "written now");
    zel::testing::TestDataFolder data;
    const std::filesystem::path folder = data.root() / "submit";
    const std::filesystem::path claimed = folder / ".sending" / "a.submit.claim-12345678";
    std::filesystem::create_directories(claimed.parent_path());
    WriteRequest(claimed, Hash(1));
    if (old) {
      std::filesystem::last_write_time(claimed, std::filesystem::file_time_type::clock::now() - std::chrono::hours(24));
    }
    SubmitFolder(folder).ReleaseStaleClaims(std::chrono::minutes(10));
    EXPECT_EQ(std::filesystem::exists(claimed), !old);
    EXPECT_EQ(std::filesystem::exists(folder / "a.submit"), old);
  }
}

}  // namespace
}  // namespace zelsender
