// Test fixture of the module core: a private data folder, a clock the test
// moves, a scripted incident service on 127.0.0.1 that answers what the test
// says, and a recorder of the module's signals. The program's log is one
// file for the whole run (tests/process_log.h).
#pragma once

#include <atomic>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>

#include "framework/pendra/src/pendra/pendra_module.h"
#include "framework/utils/platform/clock.h"
#include "framework/utils/platform/env.h"
#include "framework/utils/text.h"
#include "generated/incidentservice.pb.h"
#include "generated/vesk.pb.h"
#include "testing/process_log.h"
#include "testing/test_clock.h"
#include "testing/test_data_folder.h"

namespace zel::pendra::detail::testing {

constexpr int64_t kSecond = 10000000;
constexpr int64_t kMinute = 60 * kSecond;

using ::zel::testing::TestClock;

// Builds the envelope bytes an incident service answers with.
inline std::string Envelope(int32_t status, const std::string& body) {
  korvo::vesk::proto::Response response;
  response.set_status(status);
  response.set_body(body);
  return response.SerializeAsString();
}

// An incident service that answers every result query with the bytes it was
// given, or with an HTTP status of the test's choice.
class ScriptedServer {
 public:
  ScriptedServer() {
    server_.Post("/v1/result", [this](const httplib::Request& request, httplib::Response& response) {
      std::lock_guard<std::mutex> lock(mutex_);
      ++requests_;
      last_request_ = request.body;
      last_headers_ = request.headers;
      if (http_status_ != 200) {
        response.status = http_status_;
        return;
      }
      response.set_content(answer_, "application/x-protobuf");
    });
    // One request per connection: a kept-alive connection would hold stop()
    // for the keep-alive time.
    server_.set_keep_alive_max_count(1);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // A stop() before the accept loop runs would be lost.
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    NotFound(60000);
  }
  ~ScriptedServer() {
    server_.stop();
    thread_.join();
  }

  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  void Answer(const std::string& envelope) {
    std::lock_guard<std::mutex> lock(mutex_);
    answer_ = envelope;
    http_status_ = 200;
  }
  void Fail(int http_status) {
    std::lock_guard<std::mutex> lock(mutex_);
    http_status_ = http_status;
  }
  // Status 1: the service does not know the file.
  void NotFound(uint64_t usual_duration_ms) {
    korvo::incidentservice::proto::IncidentResponseNotFound answer;
    answer.set_usual_analysis_duration(usual_duration_ms);
    Answer(Envelope(1, answer.SerializeAsString()));
  }
  void Result(const korvo::incidentservice::proto::IncidentResponse& answer) {
    Answer(Envelope(0, answer.SerializeAsString()));
  }
  int requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }
  std::string last_request() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return last_request_;
  }
  std::string last_header(const std::string& name) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto header = last_headers_.find(name);
    return header == last_headers_.end() ? std::string() : header->second;
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::string answer_;
  int http_status_ = 200;
  int requests_ = 0;
  std::string last_request_;
  httplib::Headers last_headers_;
};

// Stands in for the submitter's start: nothing is started, each command
// line is kept. Install it with platform::ScopedEnvOverride. Thread-safe.
class CountingStarts : public platform::EnvWrapper {
 public:
  CountingStarts() : EnvWrapper(platform::Env::Default()) {}
  uint32_t StartHiddenProcess(const std::wstring& command_line) override {
    std::lock_guard<std::mutex> lock(mutex_);
    command_lines_.push_back(command_line);
    return 0;
  }
  std::vector<std::wstring> command_lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return command_lines_;
  }
  size_t starts() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return command_lines_.size();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::wstring> command_lines_;
};

// Every signal the module fires, in order, as short texts.
class SignalRecorder {
 public:
  explicit SignalRecorder(IPendraModule& module) {
    connections_.push_back(module.ConnectFileAdded(
        [this](const EntryRef&, const std::wstring& path) { Add("added:" + to_narrow(path)); }));
    connections_.push_back(module.ConnectFileEnabled([this](const EntryRef&) { Add("enabled"); }));
    connections_.push_back(module.ConnectFileResolved(
        [this](const EntryRef&, Classification c) { Add("resolved:" + std::to_string(static_cast<int>(c))); }));
    connections_.push_back(module.ConnectFileRemoved([this](const EntryRef&) { Add("removed"); }));
    connections_.push_back(module.ConnectFileTimedOut([this](const EntryRef&) { Add("timed_out"); }));
  }
  std::vector<std::string> events() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.clear();
  }

 private:
  void Add(std::string event) {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(std::move(event));
  }
  mutable std::mutex mutex_;
  std::vector<std::string> events_;
  std::vector<Connection> connections_;
};

inline Hash TestHash(uint8_t seed, size_t size = 32) {
  Hash hash(size);
  for (size_t i = 0; i < size; ++i) hash[i] = static_cast<uint8_t>(seed + i * 7);
  return hash;
}

inline std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// Lines logged since `log` was made that contain `text`.
inline int CountLogLines(const zel::testing::ProcessLog& log, const std::string& text) {
  std::istringstream in(log.Text());
  int count = 0;
  for (std::string line; std::getline(in, line);) count += line.find(text) != std::string::npos;
  return count;
}

class ModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    data.WriteServerSettings(server.address());
    module = std::make_shared<PendraModule>();
    module->Initialize(L"A", L"B", L"C");
  }

  std::filesystem::path EntryFile(const Hash& hash) const {
    return data.pendra_folder() / to_narrow(to_hex(hash, true));
  }

  zel::testing::ProcessLog process_log;
  zel::testing::TestDataFolder data;
  TestClock clock;
  ScriptedServer server;
  std::shared_ptr<PendraModule> module;
};

}  // namespace zel::pendra::detail::testing
