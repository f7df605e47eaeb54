// The module's folder-wide operations on stores of 1,000, 10,000 and
// 100,000 waiting entries: the push sweep (one check cycle per entry against
// the reference server), the export, the import, and the export while other
// threads capture; with the baseline of the export's unavoidable work.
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

void SetEntries(benchmark::State& state, uint64_t count) {
  state.counters["entries"] = static_cast<double>(count);
}

// Mean seconds of `calls` runs of the sweep's per-entry baseline.
double SweepBaseline(const RecordFile& file, BarePost& post, int calls) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < calls; ++i) ReadPostReplace(file, post);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / calls;
}

// The sweep's baseline (read + POST + durable replace) runs just before and
// just after the sweeps: base_per_entry_us is its mean.
void BM_PushSweep(benchmark::State& state) {
  constexpr int kBaselineCalls = 300;
  const uint64_t count = static_cast<uint64_t>(state.range(0));
  StoreScope store(count);
  const std::shared_ptr<PendraModule> module = NewModule();
  // The idle process has used the module once: the transport and the log
  // are set up.
  module->GetEntry(BenchHash(0));
  const RecordFile file("sweep_baseline");
  BarePost post;
  const double before = SweepBaseline(file, post, kBaselineCalls);
  if (!module->FindEntry(BenchHash(count - 1))) throw std::logic_error("the module does not see the store");
  const PeakMemory memory;
  for (auto _ : state) module->OnPushNotification();
  memory.Report(state);
  const double after = SweepBaseline(file, post, kBaselineCalls);
  SetEntries(state, count);
  state.counters["base_per_entry_us"] = (before + after) / 2 * 1e6;
}
BENCHMARK(BM_PushSweep)->Unit(benchmark::kMillisecond)->Arg(1000)->Iterations(5);
BENCHMARK(BM_PushSweep)->Unit(benchmark::kMillisecond)->Arg(10000)->Iterations(1);
BENCHMARK(BM_PushSweep)->Unit(benchmark::kMillisecond)->Arg(100000)->Iterations(1);

// The export's baseline: the same folder listed and read, the same JSON
// value written (ExportWork).
ExportWork MakeExportWork(const fs::path& folder, const std::wstring& text, uint64_t count) {
  Json::Value entries;
  Json::Reader reader;
  if (!reader.parse(to_narrow(text), entries, false) || entries.size() != count) throw std::runtime_error("bad export");
  return ExportWork(folder, std::move(entries));
}

// Side by side with its baseline, warmed up as in a host that exports now
// and then (the first export of a process also pays for the heap's growth
// to the size of its text).
void BM_Export(benchmark::State& state) {
  const uint64_t count = static_cast<uint64_t>(state.range(0));
  StoreScope store(count);
  const std::shared_ptr<PendraModule> module = NewModule();
  const ExportWork work = MakeExportWork(store.pendra_folder, module->WriteEntriesToJson(), count);
  RunPaired(
      state, [&] { benchmark::DoNotOptimize(module->WriteEntriesToJson().size()); },
      [&] { benchmark::DoNotOptimize(work.Run()); });
  SetEntries(state, count);
}
BENCHMARK(BM_Export)->Unit(benchmark::kMillisecond)->Arg(1000)->Arg(10000)->MinWarmUpTime(0.5)->UseManualTime();

// The first export of a process, alone: its time and its memory peak; then
// the median of three more ("warm_us"), which compares like with like with
// the warmed-up exports of 1,000 and 10,000 entries.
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
  std::vector<double> warm_us;
  for (int i = 0; i < 3; ++i) {
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(module->WriteEntriesToJson().size());
    warm_us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(warm_us.begin(), warm_us.end());
  state.counters["warm_us"] = warm_us[1];
}
BENCHMARK(BM_ExportCold)->Unit(benchmark::kMillisecond)->Arg(100000)->Iterations(1);

// The same cold, for the 100,000-entry export.
void BM_Base_ExportWork(benchmark::State& state) {
  const uint64_t count = static_cast<uint64_t>(state.range(0));
  StoreScope store(count);
  const ExportWork work = MakeExportWork(store.pendra_folder, NewModule()->WriteEntriesToJson(), count);
  for (auto _ : state) benchmark::DoNotOptimize(work.Run());
  SetEntries(state, count);
}
BENCHMARK(BM_Base_ExportWork)->Unit(benchmark::kMillisecond)->Arg(100000)->Iterations(1);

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

// The listing alone, for the sweep's memory goal.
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

}  // namespace
}  // namespace zel::bench
