// pendrad_bench_daemon: the daemon against real fanotify, each figure with
// its baseline measured in the same run.
//
//   pendrad_bench_daemon --out FILE.json
//
//  - an execution of an allowed, cached program (spawn and wait of a small
//    program) on a tmpfs that pendrad watches, on one that a bare allow-all
//    listener watches and on one nobody watches, interleaved call by call;
//  - the first execution of an unknown 1 MiB program until it runs, with an
//    immediate clean verdict, against the hash of its bytes and two bare
//    requests to the same server;
//  - the release of 100 held executions after their verdicts were set at the
//    back end one by one (p50, p99, max);
//  - 10,000 executions of 100 cached programs from 8 processes, with and
//    without pendrad, and the answers pendrad gave by its failure path;
//  - pendrad's resident memory once 100,000 files are cached.
//
// It needs root: every tmpfs is mounted in this process's own mount
// namespace (never a filesystem the machine runs from). Without it, it
// writes no figures and prints "skipped: REASON" (exit 0). pendrad and the
// listener are children of this process, killed by their pids when it ends
// and by the kernel when it is killed; every wait is bounded. The output is Google Benchmark's JSON
// shape, so that bench_report reads it with the suite's own files.
#include <httplib.h>
#include <json/json.h>
#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "pendrad/platform/bench_machine.h"
#include "pendrad/platform/test_machine.h"
#include "pendrad/daemon_test_support.h"
#include "tools/incident-server/incident_server.h"

namespace {

namespace fs = std::filesystem;
namespace machine = pendrad::platform::test;
namespace bench = pendrad::platform::bench;

// Before main, while this is the only thread.
const std::string kNoNamespace =
    pendrad::testing::EnterOwnMountNamespace("pendrad's benchmarks watch tmpfs mounts with fanotify and need root");

using pendrad::testing::ReadText;
using pendrad::testing::Count;
using pendrad::testing::Sha256Of;

constexpr int kBoundMs = 20000;
constexpr int kExecRounds = 5;
constexpr int kExecsPerRound = 400;
constexpr int kFirstExecutions = 5;
constexpr int kHeld = 100;
constexpr int kBurstPrograms = 100;
constexpr int kBurstProcesses = 8;
constexpr int kBurstExecutions = 10000;
constexpr int kBurstRepeats = 3;
constexpr int kCachedFiles = 100000;
constexpr int kFillThreads = 8;

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

double Mean(const std::vector<double>& values) {
  double sum = 0;
  for (const double value : values) sum += value;
  return values.empty() ? 0 : sum / static_cast<double>(values.size());
}

// The value at fraction `q` of the sorted values.
double Quantile(std::vector<double> values, double q) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t at = std::min(values.size() - 1, static_cast<size_t>(q * static_cast<double>(values.size())));
  return values[at];
}

struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Everything the run set up, taken down whatever happens: the daemon and
// the listener killed by their pids, the server stopped, the mounts gone.
class World {
 public:
  World() {
    std::random_device random;
    root_ = fs::temp_directory_path() / ("pendrad-bench-" + std::to_string(random()) + std::to_string(random()));
    for (const char* folder : {"none", "listener", "watched", "data"}) fs::create_directories(root_ / folder);
    for (const char* mount : {"none", "listener", "watched"}) {
      std::string error;
      if (!bench::MountTmpfs((root_ / mount).string(), 512, &error)) {
        throw Failure("cannot mount a tmpfs on " + (root_ / mount).string() + ": " + error);
      }
      mounts_.push_back((root_ / mount).string());
    }
    fs::create_directories(root_ / "watched" / "allowed" / "files");
  }

  ~World() {
    StopDaemon();
    if (listener_ > 0) {
      machine::Kill(listener_);
      machine::WaitForExit(listener_, 5000);
    }
    if (server_) server_->Stop();
    for (const std::string& mount : mounts_) machine::Unmount(mount);
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  fs::path root() const { return root_; }
  fs::path Log() const { return root_ / "pendrad.log"; }
  zel::tools::IncidentServer& server() { return *server_; }
  int daemon() const { return daemon_; }

  void StartListener() {
    std::string error;
    listener_ = bench::StartAllowAllListener((root_ / "listener").string(), &error);
    if (listener_ < 0) throw Failure(error);
  }

  void StartServer() {
    zel::tools::IncidentServerOptions options;
    options.analysis_time = std::chrono::milliseconds(0);
    options.verdict = zel::tools::Verdict{1};
    server_ = std::make_unique<zel::tools::IncidentServer>(options);
    server_->Start();
  }

  void StartDaemon() {
    const fs::path config = root_ / "pendrad.conf";
    std::ofstream(config) << "data_folder = \"" << (root_ / "data").string() << "\"\n"
                          << "server = \"" << server_->address() << "\"\n"
                          << "program_folder = \"" << ZELSENDER_FOLDER << "\"\n"
                          << "watch_mounts = [\"" << (root_ / "watched").string() << "\"]\n"
                          << "mode = \"monitor\"\n"
                          << "hold_seconds = 60\n"
                          << "workers = 16\n"
                          << "cache_entries = 131072\n"
                          << "allow_paths = [\"" << (root_ / "watched" / "allowed").string() << "\"]\n"
                          << "state_folder = \"" << (root_ / "state").string() << "\"\n"
                          << "dpkg_admin_folder = \"\"\n"
                          << "status_socket = \"" << (root_ / "status" / "status.sock").string() << "\"\n";
    daemon_ = bench::Spawn({PENDRAD_PATH, "--config", config.string()}, Log().string());
    if (daemon_ <= 0) throw Failure("cannot start " PENDRAD_PATH);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBoundMs);
    while (ReadText(Log()).find("pendrad: ready") == std::string::npos) {
      if (std::chrono::steady_clock::now() > until || machine::WaitForExit(daemon_, 0) >= 0) {
        throw Failure("pendrad did not start: " + ReadText(Log()));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  // SIGTERM, and SIGKILL when it does not end in time; its exit code.
  int StopDaemon() {
    if (daemon_ <= 0) return -1;
    machine::Terminate(daemon_);
    int code = machine::WaitForExit(daemon_, 10000);
    if (code < 0) {
      machine::Kill(daemon_);
      machine::WaitForExit(daemon_, 5000);
    }
    daemon_ = -1;
    return code;
  }

 private:
  fs::path root_;
  std::vector<std::string> mounts_;
  std::unique_ptr<zel::tools::IncidentServer> server_;
  int listener_ = -1;
  int daemon_ = -1;
};

void WriteProgram(const fs::path& path, const std::string& content) {
  std::string error;
  if (!bench::WriteExecutable(path.string(), content, &error)) throw Failure(error);
}

// The tiny program with bytes of its own appended (its hash its own), at
// least `size` bytes.
std::string ProgramContent(const std::string& tiny, const std::string& salt, size_t size = 0) {
  std::string content = tiny + "pendrad-bench " + salt;
  if (content.size() < size) {
    std::mt19937_64 random(std::hash<std::string>()(salt));
    while (content.size() < size) content.push_back(static_cast<char>(random()));
  }
  return content;
}

void SpawnOk(const std::string& path) {
  const int code = bench::SpawnAndWait(path);
  if (code != 0) throw Failure(path + " did not run (" + std::to_string(code) + ")");
}

Json::Value Benchmark(const std::string& name, double real_ns) {
  Json::Value run;
  run["name"] = name;
  run["run_name"] = name;
  run["run_type"] = "iteration";
  run["iterations"] = 1;
  run["real_time"] = real_ns;
  run["cpu_time"] = real_ns;
  run["time_unit"] = "ns";
  return run;
}

// Spawn and wait of the same program on three mounts, call by call in an
// order that turns every round.
void MeasureCachedExecution(World& world, const std::string& tiny, Json::Value* out) {
  const std::vector<std::pair<std::string, fs::path>> configurations = {
      {"none", world.root() / "none" / "tiny"},
      {"listener", world.root() / "listener" / "tiny"},
      {"pendrad", world.root() / "watched" / "allowed" / "tiny"},
  };
  for (const auto& [name, path] : configurations) {
    WriteProgram(path, tiny);
    SpawnOk(path.string());  // pendrad's first decision: allowed by path, cached
  }
  std::vector<std::vector<double>> samples(configurations.size());
  for (int round = 0; round < kExecRounds; ++round) {
    for (int i = 0; i < kExecsPerRound; ++i) {
      for (size_t k = 0; k < configurations.size(); ++k) {
        const size_t which = (k + static_cast<size_t>(round + i)) % configurations.size();
        const int64_t start = bench::NowNs();
        SpawnOk(configurations[which].second.string());
        samples[which].push_back(static_cast<double>(bench::NowNs() - start));
      }
    }
  }
  for (size_t k = 0; k < configurations.size(); ++k) {
    Json::Value run = Benchmark("BM_Pendrad_Exec/" + configurations[k].first, Median(samples[k]));
    run["mean_ns"] = Mean(samples[k]);
    run["p99_ns"] = Quantile(samples[k], 0.99);
    run["executions"] = static_cast<double>(samples[k].size());
    out->append(run);
  }
}

// The hash of the file's bytes as the daemon makes it (read, then SHA-256)
// and a bare request to the server, the least a result query costs.
double HashNs(const fs::path& path) {
  const int64_t start = bench::NowNs();
  const std::string bytes = ReadText(path);
  const std::string digest = Sha256Of(bytes);
  if (digest.size() != 32) throw Failure("SHA-256 failed");
  return static_cast<double>(bench::NowNs() - start);
}

void MeasureFirstExecution(World& world, const std::string& tiny, Json::Value* out) {
  httplib::Client client(world.server().address());
  client.set_keep_alive(true);
  client.Post("/v1/result", "", "application/octet-stream");  // connected
  std::vector<double> firsts;
  std::vector<double> hashes;
  std::vector<double> queries;
  std::vector<double> until_submitted;
  for (int i = 0; i < kFirstExecutions; ++i) {
    const fs::path path = world.root() / "watched" / ("first-" + std::to_string(i));
    const std::string content = ProgramContent(tiny, "first " + std::to_string(i), 1 << 20);
    const std::string hash = Sha256Of(content);
    WriteProgram(path, content);
    const int64_t start = bench::NowNs();
    const machine::Execution execution = machine::StartExecution(path.string());
    // Where the time goes: until the server has the submission, and after.
    std::atomic<bool> done{false};
    int64_t submitted = -1;
    std::thread watcher([&] {
      while (!done.load()) {
        const auto record = world.server().Lookup(hash);
        if (record && record->submissions > 0) {
          submitted = bench::NowNs();
          return;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(500));
      }
    });
    const int64_t started = bench::WaitForStarts({execution}, kBoundMs)[0];
    done = true;
    watcher.join();
    if (submitted > 0) until_submitted.push_back(static_cast<double>(submitted - start));
    const machine::ExecutionResult result = machine::FinishExecution(execution, kBoundMs);
    if (started < 0 || !result.finished || result.exit_code != 0) {
      throw Failure(path.string() + " was not allowed within the bound: " + ReadText(world.Log()));
    }
    firsts.push_back(static_cast<double>(started - start));
    hashes.push_back(HashNs(path));
    for (int query = 0; query < 2; ++query) {
      const int64_t sent = bench::NowNs();
      const auto answer = client.Post("/v1/result", "", "application/octet-stream");
      if (!answer) throw Failure("the server did not answer a bare request");
      queries.push_back(static_cast<double>(bench::NowNs() - sent));
    }
  }
  Json::Value run = Benchmark("BM_Pendrad_FirstExecution", Median(firsts));
  run["hash_ns"] = Median(hashes);
  run["query_ns"] = Median(queries);
  run["base_ns"] = Median(hashes) + 2 * Median(queries);
  run["until_submitted_ns"] = Median(until_submitted);
  run["min_ns"] = *std::min_element(firsts.begin(), firsts.end());
  run["max_ns"] = *std::max_element(firsts.begin(), firsts.end());
  out->append(run);
}

void MeasureRelease(World& world, const std::string& tiny, Json::Value* out) {
  std::vector<std::string> paths;
  std::vector<std::string> hashes;
  for (int i = 0; i < kHeld; ++i) {
    const fs::path path = world.root() / "watched" / ("held-" + std::to_string(i));
    const std::string content = ProgramContent(tiny, "held " + std::to_string(i));
    WriteProgram(path, content);
    paths.push_back(path.string());
    hashes.push_back(Sha256Of(content));
    world.server().SetVerdictFor(hashes.back(), std::nullopt);  // in analysis until set
  }
  std::vector<machine::Execution> executions;
  for (const std::string& path : paths) executions.push_back(machine::StartExecution(path));
  // Every file captured and submitted: what follows is the verdict's way alone.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(60000);
  for (const std::string& hash : hashes) {
    for (;;) {
      const auto record = world.server().Lookup(hash);
      if (record && record->submissions > 0) break;
      if (std::chrono::steady_clock::now() > until) {
        for (const machine::Execution& execution : executions) machine::FinishExecution(execution, 0);
        throw Failure("the held files were not all submitted within 60 s: " + ReadText(world.Log()));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  // How long one round of the daemon's checks of what it holds takes: the
  // least a verdict waits, at worst, is one round and the pause before it.
  const auto queries = [&] {
    uint64_t sum = 0;
    for (const std::string& hash : hashes) {
      if (const auto record = world.server().Lookup(hash)) sum += record->queries;
    }
    return sum;
  };
  const uint64_t queries_before = queries();
  const int64_t counted_from = bench::NowNs();
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  const double rounds = static_cast<double>(queries() - queries_before) / kHeld;
  const double round_ns = rounds > 0 ? static_cast<double>(bench::NowNs() - counted_from) / rounds : 0;
  // One verdict every 7 ms: they meet the daemon's checks at every phase.
  // The starts are watched while the verdicts are being set, so that each
  // is timed when it happens.
  std::vector<int64_t> started;
  std::thread watcher([&] { started = bench::WaitForStarts(executions, 15000); });
  std::vector<int64_t> set_at(hashes.size());
  for (size_t i = 0; i < hashes.size(); ++i) {
    set_at[i] = bench::NowNs();
    world.server().SetVerdictFor(hashes[i], zel::tools::Verdict{1});
    std::this_thread::sleep_for(std::chrono::milliseconds(7));
  }
  watcher.join();
  std::vector<double> latencies;
  int not_released = 0;
  for (size_t i = 0; i < executions.size(); ++i) {
    if (started[i] < 0) {
      // Counted at the wait's bound, so that the quantiles cannot hide it.
      ++not_released;
      latencies.push_back(15e9);
      continue;
    }
    latencies.push_back(static_cast<double>(started[i] - set_at[i]));
  }
  // Those that did not start are killed at once: the bound is the wait above.
  for (size_t i = 0; i < executions.size(); ++i) machine::FinishExecution(executions[i], started[i] < 0 ? 0 : 5000);
  Json::Value run = Benchmark("BM_Pendrad_Release", Quantile(latencies, 0.99));
  run["p50_ns"] = Quantile(latencies, 0.5);
  run["p99_ns"] = Quantile(latencies, 0.99);
  run["max_ns"] = latencies.empty() ? 0 : *std::max_element(latencies.begin(), latencies.end());
  run["not_released"] = not_released;
  run["check_round_ns"] = round_ns;
  run["held"] = kHeld;
  out->append(run);
}

struct BurstWork {
  const std::vector<std::string>* programs;
  int first;
  int count;
};

int BurstProcess(void* context) {
  const BurstWork& work = *static_cast<const BurstWork*>(context);
  int failed = 0;
  for (int i = 0; i < work.count; ++i) {
    const std::string& path = (*work.programs)[static_cast<size_t>(work.first + i) % work.programs->size()];
    if (bench::SpawnAndWait(path) != 0) ++failed;
  }
  return std::min(failed, 255);
}

// 8 processes at once; the wall time of all, and the executions that failed.
double Burst(const std::vector<std::string>& programs, int* failed) {
  std::vector<BurstWork> work;
  for (int p = 0; p < kBurstProcesses; ++p) {
    work.push_back({&programs, p * 13, kBurstExecutions / kBurstProcesses});
  }
  const int64_t start = bench::NowNs();
  std::vector<int> pids;
  for (BurstWork& part : work) pids.push_back(bench::Fork(&BurstProcess, &part));
  // One bound for all of them.
  const int64_t until = bench::NowNs() + int64_t{120} * 1000000000;
  for (const int pid : pids) {
    const int left_ms = static_cast<int>(std::max<int64_t>(0, (until - bench::NowNs()) / 1000000));
    const int code = pid > 0 ? machine::WaitForExit(pid, left_ms) : -1;
    if (code < 0) machine::Kill(pid);
    *failed += code < 0 ? kBurstExecutions / kBurstProcesses : code;
  }
  return static_cast<double>(bench::NowNs() - start);
}

// Lines of the daemon's log that tell an answer given by its failure path.
size_t FailureAnswersLogged(const std::string& log) {
  return Count(log, "failure answer") - Count(log, "answered by the failure answer");
}

void MeasureBurst(World& world, const std::string& tiny, Json::Value* out) {
  std::vector<std::string> watched;
  std::vector<std::string> bare;
  for (int i = 0; i < kBurstPrograms; ++i) {
    const std::string content = ProgramContent(tiny, "burst " + std::to_string(i));
    const fs::path path = world.root() / "watched" / "allowed" / ("burst-" + std::to_string(i));
    WriteProgram(path, content);
    WriteProgram(world.root() / "none" / ("burst-" + std::to_string(i)), content);
    watched.push_back(path.string());
    bare.push_back((world.root() / "none" / ("burst-" + std::to_string(i))).string());
    SpawnOk(path.string());  // cached from here on
  }
  const size_t failure_lines_before = FailureAnswersLogged(ReadText(world.Log()));
  std::vector<double> with;
  std::vector<double> without;
  int failed = 0;
  int failed_bare = 0;
  for (int repeat = 0; repeat < kBurstRepeats; ++repeat) {
    with.push_back(Burst(watched, &failed));
    without.push_back(Burst(bare, &failed_bare));
  }
  const double executions = static_cast<double>(kBurstExecutions);
  Json::Value run = Benchmark("BM_Pendrad_Burst", Median(with));
  run["items_per_second"] = executions / (Median(with) / 1e9);
  run["base_items_per_second"] = executions / (Median(without) / 1e9);
  run["failed_executions"] = failed;
  run["failed_executions_bare"] = failed_bare;
  run["failure_answers_logged"] =
      static_cast<double>(FailureAnswersLogged(ReadText(world.Log())) - failure_lines_before);
  out->append(run);
}

void MeasureMemory(World& world, const bench::Memory& idle, Json::Value* out) {
  const fs::path folder = world.root() / "watched" / "allowed" / "files";
  for (int i = 0; i < kCachedFiles; ++i) WriteProgram(folder / std::to_string(i), "");
  std::atomic<int> unexpected{0};
  const int64_t start = bench::NowNs();
  std::vector<std::thread> threads;
  try {
    for (int t = 0; t < kFillThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int i = t; i < kCachedFiles; i += kFillThreads) {
          // An empty file: opened for execution (the event, allowed by path
          // and cached) and then refused by the kernel.
          if (bench::ExecuteRefused((folder / std::to_string(i)).string()) != bench::NotExecutable()) ++unexpected;
        }
      });
    }
  } catch (const std::system_error& e) {
    // A loaded machine may refuse a thread: the run ends with the reason,
    // not with the threads already started left running.
    for (std::thread& thread : threads) thread.join();
    throw Failure(std::string("cannot start the threads that fill the cache: ") + e.what());
  }
  for (std::thread& thread : threads) thread.join();
  const double fill_ns = static_cast<double>(bench::NowNs() - start);
  bench::Memory memory;
  std::string error;
  if (!bench::ReadMemory(world.daemon(), &memory, &error)) throw Failure(error);
  Json::Value run = Benchmark("BM_Pendrad_Memory", static_cast<double>(memory.resident_bytes));
  run["resident_bytes"] = static_cast<double>(memory.resident_bytes);
  run["peak_bytes"] = static_cast<double>(memory.peak_bytes);
  run["idle_resident_bytes"] = static_cast<double>(idle.resident_bytes);
  run["cached_files"] = kCachedFiles;
  run["unexpected_exec_results"] = unexpected.load();
  run["first_decisions_per_second"] = kCachedFiles / (fill_ns / 1e9);
  out->append(run);
}

// "stopping: N executions seen, M answered by the failure answer": M, every
// failure answer of the run.
double FailureAnswersOfTheRun(const std::string& log) {
  const std::string marker = " executions seen, ";
  const size_t at = log.rfind(marker);
  if (at == std::string::npos) return -1;
  return std::stod(log.substr(at + marker.size()));
}

int Run(const std::string& out_path) {
  const fs::path tiny_path = PENDRAD_BENCH_TINY_PROGRAM;
  const std::string tiny = ReadText(tiny_path);
  if (tiny.empty()) throw Failure("cannot read " + tiny_path.string());
  World world;
  world.StartListener();
  world.StartServer();
  world.StartDaemon();
  bench::Memory idle;
  std::string error;
  if (!bench::ReadMemory(world.daemon(), &idle, &error)) throw Failure(error);

  Json::Value benchmarks(Json::arrayValue);
  std::fprintf(stderr, "pendrad_bench_daemon: cached executions\n");
  MeasureCachedExecution(world, tiny, &benchmarks);
  std::fprintf(stderr, "pendrad_bench_daemon: first executions\n");
  MeasureFirstExecution(world, tiny, &benchmarks);
  std::fprintf(stderr, "pendrad_bench_daemon: releases\n");
  MeasureRelease(world, tiny, &benchmarks);
  std::fprintf(stderr, "pendrad_bench_daemon: burst\n");
  MeasureBurst(world, tiny, &benchmarks);
  std::fprintf(stderr, "pendrad_bench_daemon: memory\n");
  MeasureMemory(world, idle, &benchmarks);
  const int stopped = world.StopDaemon();
  const std::string log = ReadText(world.Log());
  for (Json::Value& run : benchmarks) {
    if (run["name"].asString() != "BM_Pendrad_Burst") continue;
    // The daemon counts every failure answer, of the queue and of the
    // decisions, over the whole run; its log lines may be rate-limited.
    run["failure_answers"] = FailureAnswersOfTheRun(log);
  }
  if (stopped != 0) throw Failure("pendrad did not stop cleanly (" + std::to_string(stopped) + "): " + log);

  std::printf("%s\n", PENDRAD_BENCH_TINY_STATIC ? "the program started is linked statically"
                                                 : "the program started is linked dynamically (no static C library)");
  Json::Value root;
  root["context"]["static_program"] = PENDRAD_BENCH_TINY_STATIC != 0;
  root["benchmarks"] = benchmarks;
  std::ofstream(out_path) << Json::writeString(Json::StreamWriterBuilder(), root) << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string out_path;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--out" && i + 1 < argc) {
      out_path = argv[++i];
    } else {
      std::fprintf(stderr, "usage: pendrad_bench_daemon --out FILE.json\n");
      return 2;
    }
  }
  if (out_path.empty()) {
    std::fprintf(stderr, "usage: pendrad_bench_daemon --out FILE.json\n");
    return 2;
  }
  if (!kNoNamespace.empty()) {
    std::printf("skipped: %s\n", kNoNamespace.c_str());
    std::ofstream(out_path) << "{\"benchmarks\": []}\n";
    return 0;
  }
  try {
    return Run(out_path);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "pendrad_bench_daemon: %s\n", e.what());
    return 1;
  }
}
