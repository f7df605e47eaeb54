// The submitter program against the reference incident server and against
// a back end that refuses, fails or drops the connection.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "components/zelsender/submit_folder.h"
#include "framework/utils/platform/env.h"
#include "framework/utils/text.h"
#include "generated/submission.pb.h"
#include "testing/local_http_server.h"
#include "testing/test_data_folder.h"
#include "tools/incident-server/incident_server.h"

namespace zelsender {
namespace {

std::string Hash(int n) {
  std::string hash(32, '\0');
  for (size_t i = 0; i < hash.size(); ++i) hash[i] = static_cast<char>(n * 31 + i);
  return hash;
}

void WriteRequest(const std::filesystem::path& file, const std::string& hash,
                  const std::string& file_name = "sample.exe") {
  korvo::submission::proto::SubmissionRequest request;
  request.set_hash(hash);
  request.set_file_name(file_name);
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
    data.WriteServerSettings(server.address());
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
  int CountLogLines(const std::string& text) const {
    std::ifstream log(data.log_file());
    int count = 0;
    for (std::string line; std::getline(log, line);) count += line.find(text) != std::string::npos;
    return count;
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

// A back end that answers each request by its file name: "refused" 400,
// "unauthorised" 401, "revoked" 403, "failing" 500, "busy" 429, "dropped" a
// connection closed before the answer, anything else 200. It counts the
// requests of each name and keeps the fleet token each came with.
class AnsweringServer {
 public:
  AnsweringServer()
      : server_([this](const httplib::Request& request, httplib::Response& response) { Answer(request, response); },
                zel::testing::Workers::one) {}
  // HOST:PORT
  std::string address() const {
    const std::wstring url = server_.Url("");
    return zel::to_narrow(url.substr(url.find(L"//") + 2));
  }
  int requests(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_[name];
  }
  // "-" when the request carried none.
  std::string fleet_token(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    return fleet_tokens_[name];
  }

 private:
  void Answer(const httplib::Request& request, httplib::Response& response) {
    korvo::submission::proto::SubmissionRequest submission;
    submission.ParseFromString(request.body);
    const std::string name = submission.file_name();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++requests_[name];
      fleet_tokens_[name] = request.has_header("X-Pendra-Fleet-Token") ? request.get_header_value("X-Pendra-Fleet-Token")
                                                                       : "-";
    }
    if (name == "dropped") {
      response.set_content_provider(100, "text/plain", [](size_t, size_t, httplib::DataSink&) { return false; });
      return;
    }
    static const std::map<std::string, int> kStatus = {
        {"refused", 400}, {"unauthorised", 401}, {"revoked", 403}, {"failing", 500}, {"busy", 429}};
    const auto status = kStatus.find(name);
    response.status = status == kStatus.end() ? 200 : status->second;
    response.set_content("answer", "text/plain");
  }

  std::mutex mutex_;
  std::map<std::string, int> requests_;
  std::map<std::string, std::string> fleet_tokens_;
  zel::testing::LocalHttpServer server_;
};

// What the back end answers decides where a request goes: a request that
// can never be sent (no request at all, or refused with a 4xx) is set aside
// with a log line and never sent again; one the back end failed on or never
// answered waits for the next launch.
TEST_F(ZelSenderTest, RequestsThatCanNeverBeSentAreSetAsideAndTheOthersKept) {
  enum class Where { sent, rejected, kept };
  struct Case {
    const char* name;       // of the file and of the request in it
    bool request;           // false: bytes that are no request
    Where where;
    const char* log_line;   // what the launch logs about it
    uint64_t sparse_size = 0;  // a file of no request of this size, holes all through
  };
  const Case cases[] = {
      {"unparseable", false, Where::rejected, "unparseable.submit moved to .rejected: not a submission request"},
      // Larger than the message library takes: never read, never sendable.
      {"oversized", false, Where::rejected,
       "oversized.submit moved to .rejected: a file of 2147483648 bytes is larger than a request can be (at most "
       "2147483647)",
       uint64_t{2147483648}},
      {"beyond 4 GiB", false, Where::rejected,
       "beyond 4 GiB.submit moved to .rejected: a file of 4294967296 bytes is larger than a request can be",
       uint64_t{4294967296}},
      {"refused", true, Where::rejected, "refused.submit moved to .rejected: zel::pkt2::SendTransaction: "},
      // Refused for who sends it, not what: waits until the token is mended
      // or the endpoint restored.
      {"unauthorised", true, Where::kept, "unauthorised.submit kept for the next launch: zel::pkt2::SendTransaction: "},
      {"revoked", true, Where::kept, "revoked.submit kept for the next launch: zel::pkt2::SendTransaction: "},
      {"failing", true, Where::kept, "failing.submit kept for the next launch: zel::pkt2::SendTransaction: "},
      {"busy", true, Where::kept, "busy.submit kept for the next launch: zel::pkt2::SendTransaction: "},
      {"dropped", true, Where::kept, "dropped.submit kept for the next launch: zel::pkt2::SendTransaction: "},
      {"accepted", true, Where::sent, "accepted.submit sent."},
  };
  AnsweringServer back_end;
  data.WriteSettings("{\"korvodef://config/Pendra/SubmissionServer\": \"" + back_end.address() +
                     "\", \"korvodef://config/Pendra/FleetToken\": \"fleet-7\"}");
  for (const Case& c : cases) {
    if (c.request) {
      WriteRequest(folder / (std::string(c.name) + ".submit"), Hash(1), c.name);
    } else if (c.sparse_size != 0) {
      std::ofstream(folder / (std::string(c.name) + ".submit"), std::ios::binary);
      std::filesystem::resize_file(folder / (std::string(c.name) + ".submit"), c.sparse_size);
    } else {
      std::ofstream(folder / (std::string(c.name) + ".submit"), std::ios::binary) << "not a request";
    }
  }

  for (int launch = 1; launch <= 2; ++launch) {
    SCOPED_TRACE("launch " + std::to_string(launch));
    Launch(1);
    ASSERT_TRUE(WaitUntil([&] {
      for (const Case& c : cases) {
        if (CountLogLines(c.log_line) < (c.where == Where::kept ? launch : 1)) return false;
      }
      return true;
    }));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // let it put the last file where it goes
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      const std::string file = std::string(c.name) + ".submit";
      EXPECT_EQ(std::filesystem::exists(folder / file), c.where == Where::kept);
      EXPECT_EQ(std::filesystem::exists(folder / ".rejected" / file), c.where == Where::rejected);
      // Set aside once: neither sent again nor logged again.
      if (c.where == Where::rejected) {
        EXPECT_EQ(CountLogLines(c.log_line), 1);
      }
      if (c.request) {
        EXPECT_EQ(back_end.requests(c.name), c.where == Where::kept ? launch : 1);
      }
    }
  }
  EXPECT_EQ(back_end.fleet_token("accepted"), "fleet-7");
  EXPECT_EQ(CountLogLines("fleet-7"), 0);  // a secret: never logged
  EXPECT_EQ(CountLogLines("HTTP status 401"), 2);
  EXPECT_EQ(CountLogLines("HTTP status 403"), 2);
  EXPECT_EQ(CountLogLines("HTTP status 400"), 1);
  EXPECT_EQ(CountLogLines("HTTP status 500"), 2);
  EXPECT_EQ(CountLogLines("HTTP status 429"), 2);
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

    const std::optional<ClaimedFile> claimed = SubmitFolder(folder.wstring()).Claim(request.wstring());
    ASSERT_TRUE(claimed);
    std::this_thread::sleep_for(milliseconds(30));
    SubmitFolder(folder.wstring()).ReleaseStaleClaims(c.stale_after);  // another launch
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
    SubmitFolder(folder.wstring()).ReleaseStaleClaims(std::chrono::minutes(10));
    EXPECT_EQ(std::filesystem::exists(claimed), !old);
    EXPECT_EQ(std::filesystem::exists(folder / "a.submit"), old);
  }
}

}  // namespace
}  // namespace zelsender
