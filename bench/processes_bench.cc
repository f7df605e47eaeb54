// pendra_bench_processes: the capture rate of several host processes on one
// store against one process with as many threads, as services share a
// store in production.
//
//   pendra_bench_processes [--rounds N] [--seconds S] [--out FILE.json]
//
// The driver starts every configuration as real processes of this program
// (its worker mode) on one store of the benchmark world: one process of 16
// threads and two of 8, each once on distinct hashes (every thread its own)
// and once on shared ones (all threads of all processes on the same 10).
// The two configurations alternate within each round, the first changing
// from round to round, so that this machine's other work weighs on both
// alike; each counts by its median over the rounds. Each worker captures
// its hashes once before the common start, so that what is measured are
// the repeat captures within the throttle (and the few checks the throttle
// lets through).
//
// The output is Google Benchmark's JSON shape, items_per_second being the
// summed rate, so that bench_report reads it with the suite's own files.
#include <json/json.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_world.h"
#include "framework/pendra/src/pendra/pendra_module.h"
#include "framework/utils/platform/child_process.h"
#include "framework/utils/platform/clock.h"

namespace zel::bench {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using pendra::Hash;

const std::wstring kPath = L"C:\\Users\\bench\\Downloads\\setup.exe";
const std::wstring kSigner = L"Bench Signer Ltd";
constexpr uint64_t kFileSize = 123456;
constexpr int kTotalThreads = 16;
constexpr uint64_t kSharedHashes = 10;
// Families of their own, apart from pendra_bench's.
constexpr uint32_t kDistinctSeed = 300;
constexpr uint32_t kSharedSeed = 301;

void WriteText(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// ---- Worker ---------------------------------------------------------------

// The hashes thread `thread` of process `process` captures, in its order.
std::vector<Hash> ThreadHashes(bool shared, int process, int threads, int thread) {
  const uint64_t global = static_cast<uint64_t>(process * threads + thread);
  if (!shared) return {BenchHash(global, kDistinctSeed)};
  std::vector<Hash> hashes;
  // Each thread starts elsewhere in the set so that they do not move in step.
  for (uint64_t i = 0; i < kSharedHashes; ++i) hashes.push_back(BenchHash((global + i) % kSharedHashes, kSharedSeed));
  return hashes;
}

// Runs `threads` capturing threads for `seconds` after `folder`/start
// appears and writes "CALLS SECONDS CAPTURES" to `folder`/count.<process>:
// the calls in the window, its length, and every capture the process made.
int RunWorker(bool shared, int process, int threads, double seconds, const fs::path& folder) {
  // The driver's world (settings, registry, log, store) comes through the
  // environment; building a world here would rewrite the shared settings
  // file under the other workers' feet.
  auto module = std::make_shared<pendra::detail::PendraModule>();
  module->Initialize(L"bench-id-1", L"bench-id-2", L"bench-identity");

  std::vector<std::vector<Hash>> hashes;
  uint64_t captures = 0;
  for (int t = 0; t < threads; ++t) {
    hashes.push_back(ThreadHashes(shared, process, threads, t));
    for (const Hash& hash : hashes.back()) {
      module->AddFile(hash, kPath, kFileSize, kSigner);
      ++captures;
    }
  }

  std::mutex mutex;
  std::condition_variable started;
  bool go = false;
  Clock::time_point deadline;
  std::vector<uint64_t> calls(static_cast<size_t>(threads), 0);
  std::vector<Clock::time_point> ends(static_cast<size_t>(threads));
  std::atomic<int> failures{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      {
        std::unique_lock<std::mutex> lock(mutex);
        started.wait(lock, [&] { return go; });
      }
      const std::vector<Hash>& mine = hashes[static_cast<size_t>(t)];
      uint64_t count = 0;
      try {
        for (size_t next = 0; Clock::now() < deadline; next = (next + 1) % mine.size()) {
          if (!module->AddFile(mine[next], kPath, kFileSize, kSigner)) ++failures;
          ++count;
        }
      } catch (const std::exception& error) {
        std::fprintf(stderr, "pendra_bench_processes: worker %d: %s\n", process, error.what());
        ++failures;
      }
      calls[static_cast<size_t>(t)] = count;
      ends[static_cast<size_t>(t)] = Clock::now();
    });
  }

  WriteText(folder / ("ready." + std::to_string(process)), "");
  while (!fs::exists(folder / "start")) platform::SleepMilliseconds(1);
  const Clock::time_point start = Clock::now();
  {
    std::lock_guard<std::mutex> lock(mutex);
    deadline = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    go = true;
  }
  started.notify_all();
  for (std::thread& worker : workers) worker.join();
  if (failures.load() != 0) return 4;

  uint64_t total = 0;
  for (const uint64_t count : calls) total += count;
  // The window ends with the last call of the slowest thread.
  const double elapsed = std::chrono::duration<double>(*std::max_element(ends.begin(), ends.end()) - start).count();
  WriteText(folder / ("count." + std::to_string(process)),
            std::to_string(total) + " " + std::to_string(elapsed) + " " + std::to_string(total + captures) + "\n");
  return 0;
}

// ---- Driver ---------------------------------------------------------------

struct Options {
  int rounds = 5;
  double seconds = 1;
  std::string out;
};

// The sum of the capture counts in the entries of every hash a
// configuration captures.
uint64_t InsertedCounts(pendra::detail::PendraModule& module, bool shared) {
  uint64_t sum = 0;
  const uint64_t hashes = shared ? kSharedHashes : kTotalThreads;
  for (uint64_t i = 0; i < hashes; ++i) {
    if (const pendra::EntryRef entry = module.FindEntry(BenchHash(i, shared ? kSharedSeed : kDistinctSeed))) {
      sum += static_cast<uint64_t>(entry->GetInsertedCount());
    }
  }
  return sum;
}

// The summed capture rate of `processes` workers of `kTotalThreads /
// processes` threads each, started together. The entries must have counted
// every capture the workers made: a rate of captures lost between the
// processes would mean nothing.
double RunConfiguration(pendra::detail::PendraModule& observer, bool shared, int processes, double seconds,
                        const fs::path& folder) {
  const uint64_t counted_before = InsertedCounts(observer, shared);
  fs::remove_all(folder);
  fs::create_directories(folder);
  const int threads = kTotalThreads / processes;
  std::vector<platform::ChildProcess> children(static_cast<size_t>(processes));
  for (int p = 0; p < processes; ++p) {
    if (!children[static_cast<size_t>(p)].Start({PENDRA_BENCH_PROCESSES_PATH, "--worker", shared ? "shared" : "distinct",
                                                 std::to_string(p), std::to_string(threads), std::to_string(seconds),
                                                 folder.string()})) {
      throw std::runtime_error("cannot start a worker");
    }
  }
  const Clock::time_point give_up = Clock::now() + std::chrono::seconds(60);
  for (int p = 0; p < processes; ++p) {
    while (!fs::exists(folder / ("ready." + std::to_string(p)))) {
      if (fs::exists(folder / ("failed." + std::to_string(p)))) {
        throw std::runtime_error("worker " + std::to_string(p) + " failed before the start");
      }
      if (Clock::now() > give_up) throw std::runtime_error("a worker did not get ready");
      platform::SleepMilliseconds(2);
    }
  }
  WriteText(folder / "start", "");
  double rate = 0;
  uint64_t captures = 0;
  for (int p = 0; p < processes; ++p) {
    const platform::ChildExit exit = children[static_cast<size_t>(p)].Wait();
    if (!exit.exited || exit.code != 0) throw std::runtime_error("worker " + std::to_string(p) + " failed");
    std::ifstream in(folder / ("count." + std::to_string(p)));
    double calls = 0;
    double elapsed = 0;
    uint64_t made = 0;
    if (!(in >> calls >> elapsed >> made) || elapsed <= 0) {
      throw std::runtime_error("worker " + std::to_string(p) + ": no count");
    }
    rate += calls / elapsed;
    captures += made;
  }
  const uint64_t counted = InsertedCounts(observer, shared) - counted_before;
  if (counted != captures) {
    throw std::runtime_error("the entries counted " + std::to_string(counted) + " captures of " +
                             std::to_string(captures));
  }
  return rate;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

int RunDriver(const Options& options) {
  World& world = World::Get();
  world.UseStore("processes");
  const std::shared_ptr<pendra::detail::PendraModule> observer = NewModule();
  const fs::path signals = world.root() / "processes";
  Json::Value benchmarks(Json::arrayValue);
  for (const bool shared : {false, true}) {
    const std::string family = shared ? "BM_Processes_SharedHashes" : "BM_Processes_DistinctHashes";
    std::vector<double> one;  // 1 process x 16 threads
    std::vector<double> two;  // 2 processes x 8 threads
    for (int round = 0; round < options.rounds; ++round) {
      for (const int processes : round % 2 == 0 ? std::vector<int>{1, 2} : std::vector<int>{2, 1}) {
        const double rate = RunConfiguration(*observer, shared, processes, options.seconds, signals);
        (processes == 1 ? one : two).push_back(rate);
        std::printf("%s round %d: %d x %d: %.0f/s\n", family.c_str(), round, processes, kTotalThreads / processes,
                    rate);
        std::fflush(stdout);
      }
    }
    const auto report = [&](int processes, const std::vector<double>& rates) {
      const double median = Median(rates);
      Json::Value run;
      run["name"] = family + "/" + std::to_string(processes) + "x" + std::to_string(kTotalThreads / processes);
      run["run_type"] = "iteration";
      run["processes"] = processes;
      run["threads"] = kTotalThreads;
      run["rounds"] = options.rounds;
      // The time per call as each thread sees it.
      run["real_time"] = 1e9 * kTotalThreads / median;
      run["time_unit"] = "ns";
      run["items_per_second"] = median;
      run["min_items_per_second"] = *std::min_element(rates.begin(), rates.end());
      run["max_items_per_second"] = *std::max_element(rates.begin(), rates.end());
      benchmarks.append(run);
      std::printf("%s: median %.0f/s\n", run["name"].asCString(), median);
    };
    report(1, one);
    report(2, two);
  }
  if (!options.out.empty()) {
    Json::Value root;
    root["context"]["seconds_per_run"] = options.seconds;
    root["benchmarks"] = benchmarks;
    WriteText(options.out, Json::writeString(Json::StreamWriterBuilder(), root) + "\n");
  }
  return 0;
}

}  // namespace
}  // namespace zel::bench

int main(int argc, char** argv) {
  using namespace zel::bench;
  try {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 6 && args[0] == "--worker") {
      try {
        return RunWorker(args[1] == "shared", std::stoi(args[2]), std::stoi(args[3]), std::stod(args[4]), args[5]);
      } catch (...) {
        // The driver waits for this worker's ready file; this ends the wait.
        std::ofstream(std::filesystem::path(args[5]) / ("failed." + args[2]));
        throw;
      }
    }
    Options options;
    for (size_t i = 0; i < args.size(); ++i) {
      if (args[i] == "--rounds" && i + 1 < args.size()) {
        options.rounds = std::max(1, std::stoi(args[++i]));
      } else if (args[i] == "--seconds" && i + 1 < args.size()) {
        options.seconds = std::stod(args[++i]);
      } else if (args[i] == "--out" && i + 1 < args.size()) {
        options.out = args[++i];
      } else {
        std::fprintf(stderr, "usage: pendra_bench_processes [--rounds N] [--seconds S] [--out FILE.json]\n");
        return 2;
      }
    }
    return RunDriver(options);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "pendra_bench_processes: %s\n", error.what());
    return 1;
  }
}
