// pendrad's own decision for a file it decided before: what the reading
// thread does for an execution of a cached program (the identity of the
// event's file by one fstat of its descriptor, then the cache lookup),
// against a cache as full as a busy machine makes it. The fstat alone is
// the baseline: the rest is the daemon's own part. The kernel's round trip
// is the daemon benchmark's business (pendrad_bench_daemon).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "pendrad/decision_cache.h"
#include "pendrad/platform/bench_machine.h"
#include "pendrad/platform/open_file.h"
#include "pendrad/work_queue.h"

namespace pendrad {
namespace {

constexpr size_t kCachedFiles = 100000;

// A real file to identify, and a cache of kCachedFiles files that holds it.
struct CachedWorld {
  CachedWorld() : cache(kCachedFiles + 1, std::chrono::milliseconds(1500)) {
    path = (std::filesystem::temp_directory_path() / "pendrad-decision-bench").string();
    std::ofstream(path) << "a cached program";
    fd = platform::bench::OpenReadOnly(path);
    std::string error;
    if (fd < 0 || !platform::IdentifyOpenFile(fd, &file, &error)) throw std::runtime_error("cannot open " + path);
    for (size_t i = 0; i < kCachedFiles; ++i) {
      platform::FileIdentity other = file;
      other.inode = file.inode + 1 + i;  // other files of the same device
      Sha256 hash(32, 0);
      for (size_t byte = 0; byte < sizeof i; ++byte) hash[byte] = static_cast<uint8_t>(i >> (8 * byte));
      cache.Put(other, hash, true);
    }
    cache.Put(file, Sha256(32, 0xab), true);
  }
  ~CachedWorld() {
    platform::bench::Close(fd);
    std::remove(path.c_str());
  }
  std::string path;
  int fd = -1;
  platform::FileIdentity file;
  DecisionCache cache;
};

CachedWorld& World() {
  static CachedWorld world;
  return world;
}

void BM_Pendrad_CachedDecision(benchmark::State& state) {
  CachedWorld& world = World();
  std::string error;
  for (auto _ : state) {
    platform::FileIdentity file;
    if (!platform::IdentifyOpenFile(world.fd, &file, &error)) state.SkipWithError(error.c_str());
    const std::optional<bool> allow = world.cache.Find(file);
    if (!allow || !*allow) state.SkipWithError("the cached file was not found allowed");
    benchmark::DoNotOptimize(allow);
  }
  state.counters["cached_files"] = benchmark::Counter(static_cast<double>(world.cache.size()), benchmark::Counter::kAvgThreads);
}
BENCHMARK(BM_Pendrad_CachedDecision)->Unit(benchmark::kNanosecond)->UseRealTime()->Threads(1)->Threads(4);

void BM_Pendrad_Base_Fstat(benchmark::State& state) {
  CachedWorld& world = World();
  std::string error;
  for (auto _ : state) {
    platform::FileIdentity file;
    benchmark::DoNotOptimize(platform::IdentifyOpenFile(world.fd, &file, &error));
  }
}
BENCHMARK(BM_Pendrad_Base_Fstat)->Unit(benchmark::kNanosecond)->UseRealTime()->Threads(1)->Threads(4);

// The way of an execution from the thread that reads events to a decision
// worker that waits for work: a push and the wake of the worker, until it
// holds the item. Every execution the daemon decides pays it once.
void BM_Pendrad_QueueHandoff(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  WorkQueue<Clock::time_point> queue(1024);
  std::atomic<int64_t> latency_ns{-1};
  std::thread worker([&] {
    Clock::time_point pushed;
    while (queue.Pop(&pushed)) {
      latency_ns.store(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - pushed).count());
    }
  });
  for (auto _ : state) {
    // The worker is asleep in Pop again, as a worker between executions.
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    latency_ns.store(-1);
    Clock::time_point now = Clock::now();
    if (!queue.TryPush(now)) state.SkipWithError("the queue refused an item");
    int64_t took;
    while ((took = latency_ns.load()) < 0) {
    }
    state.SetIterationTime(static_cast<double>(took) / 1e9);
  }
  queue.Close();
  worker.join();
}
BENCHMARK(BM_Pendrad_QueueHandoff)->Unit(benchmark::kMicrosecond)->UseManualTime();

}  // namespace
}  // namespace pendrad
