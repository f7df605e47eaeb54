// One endpoint of the fleet test: a host that loads the library, as
// pendrad does, against the nodes behind the proxy.
//
//   fleet_endpoint_host IDENTITY PROXY FILES STATUS [MORE_SETTINGS]
//
// With a private data folder whose settings name PROXY ("HOST:PORT", plus
// MORE_SETTINGS, ", \"key\": value" pairs) it holds the event stream of
// IDENTITY open (connecting again whenever it ends), captures all but the
// last of FILES files (content "IDENTITY#N") and submits each through the
// real submitter, then writes "ready"; the last file follows once the file
// STATUS.go exists ("late file submitted"). It learns verdicts only through the stream: an event
// makes it check that file, a re-sync (an overflow event, or a stream
// connected again) every file still without one. STATUS gets a line
// "verdict HEX CLASSIFICATION event|resync" per verdict learned,
// "resubscribed" when a stream was taken up again, "done"
// once every file has one, flushed line by line. Exit 0 when done, 1 after
// 150 s without.
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "generated/submission.pb.h"
#include "server/protocol/hex_text.h"
#include "server/sha256_test.h"
#include "testing/pendra_library.h"
#include "testing/test_data_folder.h"

namespace {

using pendra::server::FromHex;
using pendra::server::ToHex;

// The status file, written by both threads, a line at a time.
class Status {
 public:
  explicit Status(const std::string& path) : out_(path, std::ios::app) {}
  void Line(const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex_);
    out_ << line << std::endl;
  }

 private:
  std::mutex mutex_;
  std::ofstream out_;
};

// What the stream reader hands the main thread.
class Inbox {
 public:
  void Verdict(const std::string& hash) {
    std::lock_guard<std::mutex> lock(mutex_);
    hashes_.push_back(hash);
    wake_.notify_one();
  }
  void Resync() {
    std::lock_guard<std::mutex> lock(mutex_);
    resync_ = true;
    wake_.notify_one();
  }
  // Waits up to 200 ms; the hashes of events, and whether to re-sync.
  std::deque<std::string> Take(bool* resync) {
    std::unique_lock<std::mutex> lock(mutex_);
    wake_.wait_for(lock, std::chrono::milliseconds(200), [&] { return resync_ || !hashes_.empty(); });
    *resync = resync_;
    resync_ = false;
    return std::exchange(hashes_, {});
  }

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::string> hashes_;
  bool resync_ = false;
};

// Reads the stream's frames: "event: NAME" then "data: JSON" lines, a blank
// line ending each; comments start with ':'.
class StreamReader {
 public:
  StreamReader(Inbox& inbox, std::atomic<bool>& subscribed, Status& status)
      : inbox_(inbox), subscribed_(subscribed), status_(status) {}
  void Feed(const char* data, size_t size) {
    pending_.append(data, size);
    for (size_t end = pending_.find('\n'); end != std::string::npos; end = pending_.find('\n')) {
      const std::string line = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      if (line == ": subscribed") {
        // Changes made while no stream was open are not told again.
        if (subscribed_.exchange(true)) {
          status_.Line("resubscribed");
          inbox_.Resync();
        }
      } else if (line.rfind("event: ", 0) == 0) {
        event_ = line.substr(7);
      } else if (line.rfind("data: ", 0) == 0 && event_ == "verdict") {
        const size_t at = line.find("\"hash\":\"");
        if (at != std::string::npos) {
          if (auto hash = FromHex(line.substr(at + 8, 64))) inbox_.Verdict(*hash);
        }
      } else if (line.empty()) {
        if (event_ == "overflow") inbox_.Resync();
        event_.clear();
      }
    }
  }

 private:
  Inbox& inbox_;
  std::atomic<bool>& subscribed_;
  Status& status_;
  std::string pending_;
  std::string event_;
};

// The fleet token among MORE_SETTINGS, which the module sends with its own
// requests; the stream sends it too. Empty when none is set.
std::string FleetTokenOf(const std::string& more) {
  const std::string key = "\"korvodef://config/Pendra/FleetToken\": \"";
  const size_t at = more.find(key);
  if (at == std::string::npos) return {};
  const size_t begin = at + key.size();
  return more.substr(begin, more.find('"', begin) - begin);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::cerr << "usage: fleet_endpoint_host IDENTITY PROXY FILES STATUS [MORE_SETTINGS]\n";
    return 2;
  }
  const std::string identity = argv[1];
  const std::string proxy = argv[2];
  const int files = std::stoi(argv[3]);
  Status status(argv[4]);
  const std::string more = argc > 5 ? argv[5] : "";
  // Beyond any wait of the test: a machine of two cores starts the fifty
  // endpoints and their submitters in tens of seconds.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(150);

  zel::testing::TestDataFolder data;
  data.WriteRegistry(ZELSENDER_FOLDER);
  data.WriteServerSettings(proxy, more);
  zel::testing::PendraLibrary library;
  std::shared_ptr<zel::pendra::IPendraModule> module = library.AcquirePendraModule();
  module->Initialize(L"fleet", L"test", std::wstring(identity.begin(), identity.end()));

  Inbox inbox;
  std::atomic<bool> subscribed{false};
  std::atomic<bool> stopping{false};
  const size_t colon = proxy.rfind(':');
  std::mutex client_mutex;
  httplib::Client* open_client = nullptr;  // stopped from the main thread at the end
  std::thread reader([&] {
    while (!stopping) {
      StreamReader frames(inbox, subscribed, status);
      httplib::Client client(proxy.substr(0, colon), std::stoi(proxy.substr(colon + 1)));
      client.set_read_timeout(std::chrono::seconds(30));
      {
        std::lock_guard<std::mutex> lock(client_mutex);
        if (stopping) break;
        open_client = &client;
      }
      client.Get("/v1/events?identity=" + identity, {{"X-Pendra-Fleet-Token", FleetTokenOf(more)}},
                 [&](const char* bytes, size_t size) {
        frames.Feed(bytes, size);
        return !stopping;
      });
      {
        std::lock_guard<std::mutex> lock(client_mutex);
        open_client = nullptr;
      }
      if (!stopping) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  while (!subscribed && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }

  std::map<std::string, zel::pendra::Classification> learned;
  std::vector<std::string> hashes;
  const auto capture = [&](int n) {
    const std::string content = identity + "#" + std::to_string(n);
    const std::string raw = pendra::server::testing::Sha256Of(content);
    hashes.push_back(raw);
    const zel::pendra::Hash hash(raw.begin(), raw.end());
    module->AddFile(hash, L"C:\\fleet\\file" + std::to_wstring(n) + L".exe", content.size(), L"");
    korvo::submission::proto::SubmissionRequest request;
    request.set_hash(raw);
    request.set_file_name("file" + std::to_string(n) + ".exe");
    request.set_file_size(content.size());
    request.set_content(content);
    const std::string bytes = request.SerializeAsString();
    module->SendFileToServer(hash, reinterpret_cast<const uint8_t*>(bytes.data()),
                             static_cast<uint32_t>(bytes.size()));
  };
  for (int n = 0; n + 1 < files && subscribed; ++n) capture(n);
  if (subscribed) status.Line("ready");
  // The last file once STATUS.go exists: a capture, and a launch of the
  // submitter that also sends what an earlier launch could not.
  const std::string go = std::string(argv[4]) + ".go";
  bool late_done = files < 1;
  while (subscribed && !late_done && std::chrono::steady_clock::now() < deadline) {
    if (std::filesystem::exists(go)) {
      capture(files - 1);
      late_done = true;
      status.Line("late file submitted");
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  const auto check = [&](const std::string& raw, const char* how) {
    if (learned.count(raw)) return;
    zel::pendra::EntryRef entry = module->GetEntry(zel::pendra::Hash(raw.begin(), raw.end()));
    if (!entry) return;
    const zel::pendra::Classification classification = entry->GetClassification();
    if (classification != zel::pendra::Clean && classification != zel::pendra::Malicious) return;
    learned[raw] = classification;
    status.Line("verdict " + ToHex(raw) + " " + std::to_string(classification) + " " + how);
  };
  while (subscribed && learned.size() < hashes.size() && std::chrono::steady_clock::now() < deadline) {
    bool resync = false;
    for (const std::string& hash : inbox.Take(&resync)) check(hash, "event");
    if (resync) {
      for (const std::string& hash : hashes) check(hash, "resync");
    }
  }
  const bool done = subscribed && learned.size() == hashes.size();
  if (done) status.Line("done");
  {
    std::lock_guard<std::mutex> lock(client_mutex);
    stopping = true;
    if (open_client) open_client->stop();
  }
  reader.join();
  module.reset();
  library.Unload();
  return done ? 0 : 1;
}
