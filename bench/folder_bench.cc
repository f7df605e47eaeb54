// The module's folder-wide operations on stores of 1,000, 10,000 and
// 100,000 waiting entries (and, asked for, 1,000,000): the push sweep (one
// check cycle per entry against the reference server), the export, the
// import, and the export while other threads capture; with the minimal
// export that writes the same text.
//
// Every folder benchmark also reports its resident memory above the idle
// process (peak_above_idle_bytes); the figure means something only when the
// benchmark runs alone in its process, as bench/run.sh runs the 100,000-entry
// cases.
#include <benchmark/benchmark.h>
#include <json/json.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/baseline_work.h"
#include "bench/bench_world.h"
#include "bench/paired.h"
#include "framework/utils/folder_listing.h"
#include "framework/utils/platform/environment.h"
#include "framework/utils/text.h"

namespace zel::bench {
namespace {

namespace fs = std::filesystem;
using pendra::detail::PendraModule;

// Counters of a benchmark that keeps its memory peak.
class PeakMemory {
 public:
  PeakMemory() : idle_(ResidentBytes()), valid_(idle_ != 0 && ResetPeakResident()) {}
  void Report(benchmark::State& state) const {
    if (!valid_) return;
    const uint64_t peak = PeakResidentBytes();
    state.counters["idle_bytes"] = static_cast<double>(idle_);
    state.counters["peak_above_idle_bytes"] = static_cast<double>(peak > idle_ ? peak - idle_ : 0);
  }

 private:
  uint64_t idle_;
  bool valid_;
};

// Restores the default store when a folder benchmark ends.
struct StoreScope {
  explicit StoreScope(uint64_t count) : pendra_folder(UseFilledStore(count)) {}
  ~StoreScope() { World::Get().UseStore("default"); }
  fs::path pendra_folder;
};

// Fills the stores once, before anything is measured: bench/run.sh runs it
// alone first and then flushes the written files to the disk, so that no
// measurement meets the write-back of a fresh store.
void BM_Setup_FillStores(benchmark::State& state) {
  for (auto _ : state) {
    for (const uint64_t count : {1000, 10000, 100000}) StoreScope store(count);
  }
}
BENCHMARK(BM_Setup_FillStores)->Unit(benchmark::kSecond)->Iterations(1);

// The store of a million entries, for the export's memory at that size only
// when asked for (bench/run.sh, PENDRA_BENCH_MILLION=1): about 4 GB of disk.
void BM_Setup_FillMillion(benchmark::State& state) {
  for (auto _ : state) StoreScope store(1000000);
}
BENCHMARK(BM_Setup_FillMillion)->Unit(benchmark::kSecond)->Iterations(1);

void SetEntries(benchmark::State& state, uint64_t count) {
  state.counters["entries"] = static_cast<double>(count);
}

// Seconds of `calls` runs of the sweep's per-entry baseline.
double SweepBaseline(const RecordFile& file, BarePost& post, uint64_t calls) {
  const auto start = std::chrono::steady_clock::now();
  for (uint64_t i = 0; i < calls; ++i) ReadPostReplace(file, post);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A sweep is one call; its baseline (read + POST + durable replace, as
// many times as the store has entries, at most 10,000) runs half just
// before and half just after each sweep, so that both meet the same
// machine. base_per_entry_us is the baseline's mean, ratio the sweep's per
// entry to it.
void BM_PushSweep(benchmark::State& state) {
  const uint64_t count = static_cast<uint64_t>(state.range(0));
  const uint64_t base_calls = std::min<uint64_t>(count, 10000);
  StoreScope store(count);
  const std::shared_ptr<PendraModule> module = NewModule();
  // The idle process has used the module once: the transport and the log
  // are set up.
  module->GetEntry(BenchHash(0));
  const RecordFile file("sweep_baseline");
  BarePost post;
  if (!module->FindEntry(BenchHash(count - 1))) throw std::logic_error("the module does not see the store");
  const PeakMemory memory;
  double sweep_seconds = 0;
  double base_seconds = 0;
  for (auto _ : state) {
    base_seconds += SweepBaseline(file, post, base_calls / 2);
    const auto start = std::chrono::steady_clock::now();
    module->OnPushNotification();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(seconds);
    sweep_seconds += seconds;
    base_seconds += SweepBaseline(file, post, base_calls - base_calls / 2);
  }
  memory.Report(state);
  SetEntries(state, count);
  const double rounds = static_cast<double>(state.iterations());
  const double base_per_entry = base_seconds / (rounds * static_cast<double>(base_calls));
  state.counters["base_per_entry_us"] = base_per_entry * 1e6;
  state.counters["ratio"] = sweep_seconds / (rounds * static_cast<double>(count)) / base_per_entry;
}
BENCHMARK(BM_PushSweep)->Unit(benchmark::kMillisecond)->Arg(1000)->Iterations(5)->UseManualTime();
BENCHMARK(BM_PushSweep)->Unit(benchmark::kMillisecond)->Arg(10000)->Iterations(1)->UseManualTime();
BENCHMARK(BM_PushSweep)->Unit(benchmark::kMillisecond)->Arg(100000)->Iterations(1)->UseManualTime();

// The module's text and the minimal export's must be the same, or the
// baseline measures other work.
void CheckMinimalExport(PendraModule& module, const fs::path& folder, uint64_t count) {
  const std::wstring text = module.WriteEntriesToJson();
  const std::wstring minimal = MinimalExport(folder);
  if (minimal != text) {
    const size_t at = static_cast<size_t>(std::mismatch(text.begin(), text.end(), minimal.begin(), minimal.end()).first -
                                          text.begin());
    const auto around = [at](const std::wstring& t) { return to_narrow(t.substr(at < 40 ? 0 : at - 40, 80)); };
    throw std::logic_error("the minimal export's text differs from the module's at " + std::to_string(at) +
                           ": module " + around(text) + ", minimal " + around(minimal));
  }
  if (std::count(text.begin(), text.end(), L'{') != static_cast<std::ptrdiff_t>(count)) {
    throw std::logic_error("the export misses entries");
  }
}

// Side by side with the minimal export, warmed up as in a host that exports
// now and then (the first export of a process also pays for the heap's
// growth to the size of its text).
void BM_Export(benchmark::State& state) {
  const uint64_t count = static_cast<uint64_t>(state.range(0));
  StoreScope store(count);
  const std::shared_ptr<PendraModule> module = NewModule();
  CheckMinimalExport(*module, store.pendra_folder, count);
  RunPaired(
      state, [&] { benchmark::DoNotOptimize(module->WriteEntriesToJson().size()); },
      [&] { benchmark::DoNotOptimize(MinimalExport(store.pendra_folder).size()); });
  SetEntries(state, count);
}
BENCHMARK(BM_Export)->Unit(benchmark::kMillisecond)->Arg(1000)->Arg(10000)->MinWarmUpTime(0.5)->UseManualTime();
BENCHMARK(BM_Export)->Unit(benchmark::kMillisecond)->Arg(100000)->Iterations(3)->UseManualTime();

// The export's cost per entry at 100,000 entries against 1,000: an export of
// each store per iteration, alternating, in one process.
void BM_ExportScale(benchmark::State& state) {
  const fs::path small = UseFilledStore(1000).parent_path().parent_path().parent_path();
  const fs::path large = UseFilledStore(100000).parent_path().parent_path().parent_path();
  const std::shared_ptr<PendraModule> module = NewModule();
  const auto export_of = [&module](const fs::path& data) {
    platform::SetEnvironmentVariable("PENDRA_COMMON_APPDATA", data.string());
    benchmark::DoNotOptimize(module->WriteEntriesToJson().size());
  };
  export_of(large);  // warm
  RunPaired(state, [&] { export_of(large); }, [&] { export_of(small); });
  World::Get().UseStore("default");
}
BENCHMARK(BM_ExportScale)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();

// The first export of a process, alone: its time and its memory peak
// against the text it returns (text_bytes).
void BM_ExportCold(benchmark::State& state) {
  const uint64_t count = static_cast<uint64_t>(state.range(0));
  StoreScope store(count);
  const std::shared_ptr<PendraModule> module = NewModule();
  const PeakMemory memory;
  size_t characters = 0;
  for (auto _ : state) {
    const std::wstring text = module->WriteEntriesToJson();
    characters = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  memory.Report(state);
  SetEntries(state, count);
  state.counters["text_bytes"] = static_cast<double>(characters * sizeof(wchar_t));
}
BENCHMARK(BM_ExportCold)->Unit(benchmark::kMillisecond)->Arg(100000)->Arg(1000000)->Iterations(1);

// The minimal export the same way, for its memory peak.
void BM_Base_ExportCold(benchmark::State& state) {
  const uint64_t count = static_cast<uint64_t>(state.range(0));
  StoreScope store(count);
  const PeakMemory memory;
  for (auto _ : state) benchmark::DoNotOptimize(MinimalExport(store.pendra_folder).size());
  memory.Report(state);
  SetEntries(state, count);
}
BENCHMARK(BM_Base_ExportCold)->Unit(benchmark::kMillisecond)->Arg(100000)->Arg(1000000)->Iterations(1);

// The entry list text of a store, as the host would hand it back.
const std::wstring& ExportText(uint64_t count) {
  static std::wstring text;
  if (text.empty()) {
    StoreScope store(count);
    text = NewModule()->WriteEntriesToJson();
  }
  return text;
}

void BM_Import(benchmark::State& state) {
  const uint64_t count = static_cast<uint64_t>(state.range(0));
  const std::wstring& text = ExportText(count);
  const std::shared_ptr<PendraModule> module = NewModule();
  for (auto _ : state) {
    const std::vector<pendra::EntryRef> entries = module->ReadEntriesFromJson(text);
    if (entries.size() != count) throw std::runtime_error("bad import");
  }
  SetEntries(state, count);
}
BENCHMARK(BM_Import)->Unit(benchmark::kMillisecond)->Arg(10000);

// The import's baseline: JsonCpp parsing the same text.
void BM_Base_JsonParse(benchmark::State& state) {
  const uint64_t count = static_cast<uint64_t>(state.range(0));
  const std::string text = to_narrow(ExportText(count));
  for (auto _ : state) {
    Json::Value root;
    Json::Reader reader;
    if (!reader.parse(text, root, false) || root.size() != count) throw std::runtime_error("bad parse");
  }
  SetEntries(state, count);
}
BENCHMARK(BM_Base_JsonParse)->Unit(benchmark::kMillisecond)->Arg(10000);

// Repeat captures on entries of the exported folder from a few threads,
// switched on and off by the benchmark.
class CaptureStorm {
 public:
  CaptureStorm(PendraModule& module, int threads) {
    for (int i = 0; i < threads; ++i) {
      threads_.emplace_back([this, &module, i] {
        const pendra::Hash hash = BenchHash(static_cast<uint64_t>(i));
        const std::wstring path = L"C:\\Users\\bench\\Downloads\\storm.exe";
        while (!stop_.load()) {
          if (!on_.load()) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            continue;
          }
          module.AddFile(hash, path, 123456, L"Bench Signer Ltd");
          captures_.fetch_add(1);
        }
      });
    }
  }
  ~CaptureStorm() {
    stop_ = true;
    for (std::thread& thread : threads_) thread.join();
  }
  CaptureStorm(const CaptureStorm&) = delete;
  CaptureStorm& operator=(const CaptureStorm&) = delete;

  // Turns the storm on and waits until it is under way.
  void On() {
    const uint64_t before = captures_.load();
    on_ = true;
    while (captures_.load() < before + 2 * threads_.size()) std::this_thread::yield();
  }
  void Off() { on_ = false; }
  uint64_t captures() const { return captures_.load(); }

 private:
  std::atomic<bool> on_{false};
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> captures_{0};
  std::vector<std::thread> threads_;
};

// Alternates an export alone and an export during the storm; the
// benchmark's time is the export during the storm, the counters hold both.
void BM_ExportStorm(benchmark::State& state) {
  constexpr int kStormThreads = 4;
  const uint64_t count = static_cast<uint64_t>(state.range(0));
  StoreScope store(count);
  const std::shared_ptr<PendraModule> module = NewModule();
  module->WriteEntriesToJson();  // warm
  CaptureStorm storm(*module, kStormThreads);
  double quiet_seconds = 0;
  double storm_seconds = 0;
  uint64_t storm_captures = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(module->WriteEntriesToJson().size());
    quiet_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    storm.On();
    const uint64_t captures_before = storm.captures();
    start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(module->WriteEntriesToJson().size());
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    storm_captures += storm.captures() - captures_before;
    storm.Off();
    storm_seconds += seconds;
    state.SetIterationTime(seconds);
  }
  const double rounds = static_cast<double>(state.iterations());
  state.counters["quiet_ms"] = quiet_seconds / rounds * 1e3;
  state.counters["storm_ms"] = storm_seconds / rounds * 1e3;
  state.counters["storm_captures_per_s"] = static_cast<double>(storm_captures) / storm_seconds;
  state.counters["storm_threads"] = kStormThreads;
  SetEntries(state, count);
}
BENCHMARK(BM_ExportStorm)->Unit(benchmark::kMillisecond)->Arg(10000)->Iterations(10)->UseManualTime();

// The module's listing alone, for the sweep's memory.
void BM_Memory_Listing(benchmark::State& state) {
  const uint64_t count = static_cast<uint64_t>(state.range(0));
  StoreScope store(count);
  const std::wstring folder = to_wide(store.pendra_folder.string());
  const PeakMemory memory;
  for (auto _ : state) {
    const std::set<std::wstring> listing = utils::list_folder(folder, L"*", false, true);
    if (listing.size() != count) throw std::runtime_error("bad listing");
  }
  memory.Report(state);
  SetEntries(state, count);
}
BENCHMARK(BM_Memory_Listing)->Unit(benchmark::kMillisecond)->Arg(100000)->Iterations(1);

// The least a sorted listing holds: the names alone, narrow, in one vector.
void BM_Memory_NamesListing(benchmark::State& state) {
  const uint64_t count = static_cast<uint64_t>(state.range(0));
  StoreScope store(count);
  const PeakMemory memory;
  for (auto _ : state) {
    std::vector<std::string> names;
    for (const fs::directory_entry& file : fs::directory_iterator(store.pendra_folder)) {
      if (file.is_regular_file()) names.push_back(file.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    if (names.size() != count) throw std::runtime_error("bad listing");
  }
  memory.Report(state);
  SetEntries(state, count);
}
BENCHMARK(BM_Memory_NamesListing)->Unit(benchmark::kMillisecond)->Arg(100000)->Iterations(1);

}  // namespace
}  // namespace zel::bench
