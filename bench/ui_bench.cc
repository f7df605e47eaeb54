// pendractl ui as its user runs it: the program in a process of its own on a
// data folder of typical entries (written as the module stores them), the
// run's reference server as its back end, pages played by HTTP clients on
// 127.0.0.1. Each figure has its baseline from the same run:
//
//   BM_Ui_ChangeBytes/10000  what the event stream sends for one changed
//                            entry, against that entry's bytes in an export
//                            and the whole list (/api/entries) that every
//                            frame once carried
//   BM_Ui_Memory/100000      the program's resident peak with 16 pages open
//                            and 50 page reloads, over a push sweep and the
//                            look at the store after it, against the peak of
//                            a `pendractl export` of the same store; then a
//                            stop request during the next sweep, and how
//                            long the program takes to end
//   BM_Ui_Browser/100000     the page in headless Chromium: its first rows
//                            and a search's rows, by the page's own
//                            performance marks, against the same windows
//                            asked of the API by a plain client
//   BM_Ui_Sweep/10000        a push sweep of the program per entry (from its
//                            "sweep" events), and the pause after it against
//                            the sweep (--sweep-multiple 2)
//
// Memory figures read /proc/PID/status of the child (Linux).
#include <httplib.h>
#include <json/json.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/bench_world.h"
#include "framework/utils/platform/run_program.h"
#include "testing/background_program.h"
#include "testing/browser_session.h"

namespace zel::bench {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using testing::BackgroundProgram;

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// A data folder of `count` typical entries on the run's reference server,
// made afresh: a sweep rewrites every entry, and an earlier run's would
// have aged.
fs::path FreshDataFolder(const std::string& name, uint64_t count) {
  const fs::path data = World::Get().root() / name;
  fs::remove_all(data);
  const platform::ProgramResult init =
      platform::RunProgram({PENDRACTL_PATH, "--data", data.string(), "init", "--server",
                            World::Get().server_address(), "--program-folder", ZELSENDER_FOLDER});
  if (init.exit_code != 0) throw std::runtime_error("pendractl init failed: " + init.output);
  FillPendraFolder(data / "KORVO Software" / "Korvo" / "pendra", count);
  return data;
}

// A figure of /proc/PID/status in bytes; 0 once the process has ended.
uint64_t StatusBytes(int pid, const std::string& key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(key, 0) == 0) return std::stoull(line.substr(key.size())) * 1024;
  }
  return 0;
}

int PidOf(const fs::path& pid_file) {
  std::ifstream in(pid_file);
  int pid = 0;
  in >> pid;
  return pid;
}

// The resident peak of `pendractl ARGS...` on `data`, read while it runs
// (every 2 ms: a peak shorter than that can be missed, which makes the
// baseline smaller, never larger).
uint64_t PeakOfRun(const fs::path& data, const std::string& name, std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), {PENDRACTL_PATH, "--data", data.string()});
  BackgroundProgram program(data, name, arguments);
  if (!program.started()) throw std::runtime_error("pendractl did not start");
  const fs::path pid_file = data / (name + ".pid");
  int pid = 0;
  for (int i = 0; i < 1000 && (pid = PidOf(pid_file)) == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  uint64_t peak = 0;
  for (;;) {
    const uint64_t now = StatusBytes(pid, "VmHWM:");
    if (now == 0) break;
    peak = std::max(peak, now);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  const platform::ChildExit end = program.Stop();
  if (!end.exited || end.code != 0) throw std::runtime_error("pendractl " + name + " failed: " + program.errors());
  return peak;
}

// `pendractl ui` on `data`, its address and token from its first line.
class Ui {
 public:
  Ui(const fs::path& data, std::vector<std::string> arguments)
      : data_(data), program_(data, "ui", WithProgram(data, std::move(arguments))) {
    const std::string line = program_.WaitForLine([](const std::string&) { return true; });
    static const std::regex kAddress(R"(http://127\.0\.0\.1:([0-9]+)/\?token=([0-9a-f]{64}))");
    std::smatch parts;
    if (!std::regex_match(line, parts, kAddress)) throw std::runtime_error("pendractl ui: " + program_.errors());
    port_ = std::stoi(parts[1]);
    token_ = parts[2];
    pid_ = PidOf(data / "ui.pid");
  }

  int port() const { return port_; }
  int pid() const { return pid_; }
  const std::string& token() const { return token_; }
  BackgroundProgram& program() { return program_; }

  httplib::Client Client() const {
    httplib::Client client("127.0.0.1", port_);
    client.set_read_timeout(std::chrono::seconds(300));
    return client;
  }
  // The body of a GET; throws unless it is a 200.
  std::string Get(const std::string& path) const {
    httplib::Client client = Client();
    const httplib::Result result = client.Get(path + (path.find('?') == std::string::npos ? "?" : "&") +
                                              "token=" + token_);
    if (!result || result->status != 200) throw std::runtime_error("GET " + path + " failed");
    return result->body;
  }

 private:
  static std::vector<std::string> WithProgram(const fs::path& data, std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {PENDRACTL_PATH, "--data", data.string(), "ui"});
    return arguments;
  }

  fs::path data_;
  BackgroundProgram program_;
  int port_ = 0;
  int pid_ = 0;
  std::string token_;
};

// A page's event stream, read on a thread of its own.
class EventStream {
 public:
  explicit EventStream(const Ui& ui) : client_(ui.Client()) {
    reader_ = std::thread([this, path = "/api/events?token=" + ui.token()] {
      client_.Get(path, [this](const char* data, size_t size) {
        {
          std::lock_guard<std::mutex> lock(mutex_);
          received_.append(data, size);
        }
        grew_.notify_all();
        return !closing_.load();
      });
      std::lock_guard<std::mutex> lock(mutex_);
      ended_ = true;
      grew_.notify_all();
    });
  }
  ~EventStream() {
    closing_ = true;
    client_.stop();
    reader_.join();
  }

  // Waits until what came, from byte `from` on, holds `text`; its end there.
  size_t WaitFor(const std::string& text, size_t from = 0) {
    std::unique_lock<std::mutex> lock(mutex_);
    size_t at = std::string::npos;
    grew_.wait_for(lock, std::chrono::seconds(600),
                   [&] { return ended_ || (at = received_.find(text, from)) != std::string::npos; });
    if (at == std::string::npos) throw std::runtime_error("the event stream ended before " + text);
    return at + text.size();
  }
  size_t size() {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_.size();
  }
  std::string Received() {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
  }

 private:
  httplib::Client client_;
  std::mutex mutex_;
  std::condition_variable grew_;
  std::string received_;
  bool ended_ = false;
  std::atomic<bool> closing_{false};
  std::thread reader_;
};

// A page as the browser loads it: the page itself, its event stream (until
// the snapshot) and its first window of rows. A page closed just before
// may still hold its place among the streams for a second: the stream is
// asked again, as the page's own retry does.
std::unique_ptr<EventStream> LoadPage(const Ui& ui) {
  ui.Get("/");
  for (int attempt = 0;; ++attempt) {
    auto stream = std::make_unique<EventStream>(ui);
    try {
      stream->WaitFor("event: snapshot");
    } catch (const std::runtime_error&) {
      if (attempt == 50) throw;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      continue;
    }
    ui.Get("/api/page?offset=0&limit=100");
    return stream;
  }
}

// The bytes of the entry of `hash` in an export's text: its object, which
// holds the hash as an array of signed bytes.
size_t EntryBytesInExport(const std::string& text, const pendra::Hash& hash) {
  std::string member = "\"hash\":[";
  for (size_t i = 0; i < hash.size(); ++i) {
    member += (i > 0 ? "," : "") + std::to_string(static_cast<int>(static_cast<int8_t>(hash[i])));
  }
  const size_t at = text.find(member + "]");
  const size_t start = text.rfind('{', at);
  const size_t end = text.find('}', at);
  if (at == std::string::npos || start == std::string::npos || end == std::string::npos) {
    throw std::runtime_error("the export lacks " + HashFileName(hash));
  }
  return end + 1 - start;
}

void BM_Ui_ChangeBytes(benchmark::State& state) {
  const uint64_t count = static_cast<uint64_t>(state.range(0));
  const fs::path data = FreshDataFolder("ui-change-" + std::to_string(count), count);
  const fs::path exported = data / "export.json";
  if (platform::RunProgram({PENDRACTL_PATH, "--data", data.string(), "export", "-o", exported.string()}).exit_code != 0) {
    throw std::runtime_error("pendractl export failed");
  }
  const pendra::Hash changed = BenchHash(count / 2);
  const std::string hash = HashFileName(changed);
  std::ifstream in(exported, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // One sweep at the start, and then none: the change is the only one.
  Ui ui(data, {"--interval", "3600"});
  // Answered once the first sweep and the look after it are done.
  const size_t full_list = ui.Get("/api/entries").size();
  EventStream stream(ui);
  const size_t snapshot_end = stream.WaitFor("event: snapshot");
  stream.WaitFor("\n\n", snapshot_end);
  size_t sent = 0;
  for (auto _ : state) {
    const size_t before = stream.size();
    httplib::Client client = ui.Client();
    const httplib::Result result = client.Post("/api/entries/" + hash + "/resolve", {{"X-Pendra-Token", ui.token()}},
                                               "{\"classification\":1}", "application/json");
    if (!result || result->status != 200) throw std::runtime_error("the resolve failed");
    const size_t changes = stream.WaitFor("event: changes", before);
    sent = stream.WaitFor("\n\n", changes) - before;
  }
  state.counters["sent_bytes"] = static_cast<double>(sent);
  state.counters["entry_export_bytes"] = static_cast<double>(EntryBytesInExport(text, changed));
  state.counters["full_list_bytes"] = static_cast<double>(full_list);
  if (!ui.program().Stop().exited) throw std::runtime_error("pendractl ui did not end");
}
BENCHMARK(BM_Ui_ChangeBytes)->Arg(10000)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_Ui_Memory(benchmark::State& state) {
  const uint64_t count = static_cast<uint64_t>(state.range(0));
  const fs::path data = FreshDataFolder("ui-memory-" + std::to_string(count), count);
  const uint64_t export_peak = PeakOfRun(data, "export", {"export", "-o", (data / "export.json").string()});
  double stop_seconds = 0;
  uint64_t ui_peak = 0;
  uint64_t ui_resident = 0;
  for (auto _ : state) {
    // Paced by the sweep alone, so that the second sweep, which the pages
    // hear of, comes once the first and the look after it are over.
    Ui ui(data, {"--interval", "1", "--sweep-multiple", "1"});
    {
      std::vector<std::unique_ptr<EventStream>> pages;
      for (int i = 0; i < 16; ++i) pages.push_back(LoadPage(ui));
      for (int i = 0; i < 50; ++i) {
        pages[i % pages.size()].reset();
        pages[i % pages.size()] = LoadPage(ui);
      }
      pages.back()->WaitFor("\"running\":true");
      ui_peak = StatusBytes(ui.pid(), "VmHWM:");
      ui_resident = StatusBytes(ui.pid(), "VmRSS:");
    }
    // The second sweep runs.
    const Clock::time_point asked = Clock::now();
    const platform::ChildExit end = ui.program().Stop("TERM");
    stop_seconds = SecondsSince(asked);
    if (!end.exited || end.code != 0) throw std::runtime_error("pendractl ui: " + ui.program().errors());
    state.SetIterationTime(stop_seconds);
  }
  state.counters["ui_peak_bytes"] = static_cast<double>(ui_peak);
  state.counters["ui_resident_bytes"] = static_cast<double>(ui_resident);
  state.counters["export_peak_bytes"] = static_cast<double>(export_peak);
  state.counters["stop_during_sweep_s"] = stop_seconds;
  state.counters["entries"] = static_cast<double>(count);
}
BENCHMARK(BM_Ui_Memory)->Arg(100000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseManualTime();

// Milliseconds since the page began of the mark `name`, or -1 until it is
// there.
double MarkTime(testing::BrowserSession& browser, const std::string& name) {
  const Json::Value at = browser.Run("const m = performance.getEntriesByName('" + name +
                                     "'); return m.length ? m[m.length - 1].startTime : -1;");
  return at.isNumeric() ? at.asDouble() : -1;
}

// A window asked of the API as the page asks it: milliseconds.
double ApiMilliseconds(const Ui& ui, const std::string& query) {
  const Clock::time_point start = Clock::now();
  ui.Get("/api/page?offset=0&limit=100&sort=captured" + query);
  return SecondsSince(start) * 1e3;
}

void BM_Ui_Browser(benchmark::State& state) {
  const uint64_t count = static_cast<uint64_t>(state.range(0));
  const fs::path data = FreshDataFolder("ui-browser-" + std::to_string(count), count);
  // A sweep at the start, as ever, and no other.
  Ui ui(data, {"--interval", "3600"});
  const std::unique_ptr<testing::BrowserSession> browser = testing::StartBrowserSession(data);
  if (!browser) {
    state.SkipWithError("no headless Chromium to drive (apt-get install chromium chromium-driver)");
    return;
  }
  // Paths read "...\\tool-" and six digits of the hash: one entry in 256.
  const std::string words = "tool-00";
  double first_rows = -1;
  double search = -1;
  for (auto _ : state) {
    browser->Open("http://127.0.0.1:" + std::to_string(ui.port()) + "/?token=" + ui.token());
    for (int i = 0; i < 600 && (first_rows = MarkTime(*browser, "pendra-first-rows")) < 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // Typed as a user types: the input event after the value. The page
    // waits 150 ms for more keys; that wait is part of what the user sees.
    const Json::Value typed = browser->Run(
        "const s = document.getElementById('search'); const at = performance.now(); s.value = '" + words +
        "'; s.dispatchEvent(new Event('input')); return at;");
    const double typed_at = typed.asDouble();
    for (int i = 0; i < 600; ++i) {
      const Json::Value last = browser->Run(
          "const m = performance.getEntries().filter((e) => e.name.startsWith('pendra-rows-') && e.startTime > " +
          std::to_string(typed_at) + "); return m.length ? m[0].startTime : -1;");
      if (last.isNumeric() && last.asDouble() >= 0) {
        search = last.asDouble() - typed_at;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    state.SetIterationTime(first_rows / 1e3);
  }
  if (first_rows < 0 || search < 0) throw std::runtime_error("the page marked no rows");
  state.counters["first_rows_ms"] = first_rows;
  state.counters["search_ms"] = search;
  state.counters["api_window_ms"] = ApiMilliseconds(ui, "");
  state.counters["api_search_ms"] = ApiMilliseconds(ui, "&q=" + words);
  state.counters["entries"] = static_cast<double>(count);
  ui.program().Stop("TERM");
}
BENCHMARK(BM_Ui_Browser)->Arg(100000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseManualTime();

// The "sweep" events of the program: {"running":true} when one starts,
// {"running":false,"milliseconds":N} when it ends; announced from the
// second round on, once a round lasts a second or more.
void BM_Ui_Sweep(benchmark::State& state) {
  const uint64_t count = static_cast<uint64_t>(state.range(0));
  const fs::path data = FreshDataFolder("ui-sweep-" + std::to_string(count), count);
  double sweep_ms = 0;
  double pause_s = 0;
  for (auto _ : state) {
    Ui ui(data, {"--interval", "0.5", "--sweep-multiple", "2"});
    EventStream stream(ui);
    const size_t ended = stream.WaitFor("\"running\":false,\"milliseconds\":");
    const Clock::time_point end_seen = Clock::now();
    const size_t number_end = stream.WaitFor("}", ended);
    sweep_ms = std::stod(stream.Received().substr(ended, number_end - 1 - ended));
    stream.WaitFor("\"running\":true", number_end);
    pause_s = SecondsSince(end_seen);
    state.SetIterationTime(sweep_ms / 1e3);
    if (!ui.program().Stop("TERM").exited) throw std::runtime_error("pendractl ui did not end");
  }
  state.counters["per_entry_us"] = sweep_ms * 1e3 / static_cast<double>(count);
  state.counters["pause_to_sweep"] = pause_s * 1e3 / sweep_ms;
  state.counters["entries"] = static_cast<double>(count);
}
BENCHMARK(BM_Ui_Sweep)->Arg(10000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace
}  // namespace zel::bench
