// The module's per-entry operations: captures, look-ups and single checks,
// one result query and one entry file read and save, all against the
// reference server on 127.0.0.1 and the default store. Each runs side by
// side with its baseline (paired.h) but the threaded captures, whose
// baselines run by themselves. Also the resident memory that look-ups of
// unknown hashes leave behind.
#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>

#include "bench/baseline_work.h"
#include "bench/bench_world.h"
#include "bench/paired.h"
#include "framework/backend/src/vesk/result_query.h"
#include "framework/backend/src/vesk/vesk_client_module.h"
#include "framework/pendra/src/pendra/pendra_entry.h"
#include "framework/utils/platform/plain_read.h"
#include "framework/utils/text.h"
#include "generated/quarantineentry.pb.h"

namespace zel::bench {
namespace {

using pendra::Hash;
using pendra::detail::PendraModule;

const std::wstring kPath = L"C:\\Users\\bench\\Downloads\\setup.exe";
const std::wstring kSigner = L"Bench Signer Ltd";
constexpr uint64_t kFileSize = 123456;

// Hash families, one per benchmark, so that none sees another's entries.
enum Seed : uint32_t {
  kFirstCaptureSeed = 100,
  kRepeatSeed,
  kFindSeed,
  kGetSeed,
  kReadSaveSeed,
  kDistinctSeed,
  kOneHashSeed,
  kQuerySeed,
  kFindClassifiedSeed,
  kFindUnknownSeed,
  kFindUnknownWarmSeed,
};

std::wstring EntryPath(const Hash& hash) {
  return to_wide((World::Get().StoreFolder("default") / HashFileName(hash)).string());
}

// A module with one captured (and checked) entry of the family `seed`,
// made once per process: Google Benchmark calls a benchmark several times
// while it settles the iteration count, and the setup should not count.
struct Primed {
  explicit Primed(uint32_t seed) : module(NewModule()), hash(BenchHash(0, seed)) {
    module->AddFile(hash, kPath, kFileSize, kSigner);
  }
  std::shared_ptr<PendraModule> module;
  Hash hash;
};

void BM_FirstCapture(benchmark::State& state) {
  static const std::shared_ptr<PendraModule> module = NewModule();
  static std::atomic<uint64_t> next{0};
  CreatePostReplace work("pair_first_capture_");
  BarePost post;
  RunPaired(
      state,
      [&] { benchmark::DoNotOptimize(module->AddFile(BenchHash(next++, kFirstCaptureSeed), kPath, kFileSize, kSigner)); },
      [&] { work.Run(post); });
}
BENCHMARK(BM_FirstCapture)->Unit(benchmark::kMicrosecond)->UseManualTime();

void BM_RepeatCapture(benchmark::State& state) {
  static const Primed primed(kRepeatSeed);  // checked then: the repeats stay within the throttle
  const RecordFile file("pair_repeat_capture");
  RunPaired(
      state, [&] { benchmark::DoNotOptimize(primed.module->AddFile(primed.hash, kPath, kFileSize, kSigner)); },
      [&] { file.ReadReplace(); });
}
BENCHMARK(BM_RepeatCapture)->Unit(benchmark::kMicrosecond)->UseManualTime();

// The same against an SQLite upsert of a changed record, as durable as a save.
void BM_RepeatCaptureVsSqlite(benchmark::State& state) {
  static const Primed primed(kRepeatSeed);
  static EntryTable* const table = new EntryTable(EntryTable::Sync::full, "pair_upsert");
  const pendra::Hash row = BenchHash(42, 13);
  RunPaired(
      state, [&] { benchmark::DoNotOptimize(primed.module->AddFile(primed.hash, kPath, kFileSize, kSigner)); },
      [&] { table->UpsertChanged(row); });
}
BENCHMARK(BM_RepeatCaptureVsSqlite)->Unit(benchmark::kMicrosecond)->UseManualTime();

EntryTable& Table() {
  static EntryTable* const table = new EntryTable(EntryTable::Sync::full, "pair_select");
  return *table;
}

void BM_FindEntry(benchmark::State& state) {
  static const Primed primed(kFindSeed);
  const pendra::Hash row = BenchHash(42, 13);
  RunPaired(
      state, [&] { benchmark::DoNotOptimize(primed.module->FindEntry(primed.hash)); },
      [&] { benchmark::DoNotOptimize(Table().Select(row)); });
}
BENCHMARK(BM_FindEntry)->Unit(benchmark::kMicrosecond)->UseManualTime();

// Against the least a look-up by file can do: the entry file opened relative
// to its folder, read with one call, closed, and its record decoded.
void BM_FindEntryVsLeanRead(benchmark::State& state) {
  static const Primed primed(kFindSeed);
  const platform::PlainFolderReader reader(World::Get().StoreFolder("default").string());
  const std::string name = HashFileName(primed.hash);
  pendra::gpb::PendraEntry record;
  RunPaired(
      state, [&] { benchmark::DoNotOptimize(primed.module->FindEntry(primed.hash)); },
      [&] {
        char buffer[4096];
        const int64_t read = reader.Read(name, buffer, sizeof buffer);
        if (read <= 0 || !record.ParseFromArray(buffer, static_cast<int>(read))) throw std::runtime_error("bad read");
        benchmark::DoNotOptimize(record);
      });
}
BENCHMARK(BM_FindEntryVsLeanRead)->Unit(benchmark::kMicrosecond)->UseManualTime();

// A classified entry: its file holds a verdict in field 3.
void BM_FindClassifiedEntry(benchmark::State& state) {
  static const Primed primed = [] {
    Primed made(kFindClassifiedSeed);
    made.module->ResolveFile(made.hash, pendra::Clean);
    return made;
  }();
  const pendra::Hash row = BenchHash(43, 13);
  RunPaired(
      state, [&] { benchmark::DoNotOptimize(primed.module->FindEntry(primed.hash)); },
      [&] { benchmark::DoNotOptimize(Table().Select(row)); });
}
BENCHMARK(BM_FindClassifiedEntry)->Unit(benchmark::kMicrosecond)->UseManualTime();

// Every GetEntry of a waiting entry runs its check cycle: one query, one save.
void BM_GetEntry(benchmark::State& state) {
  static const Primed primed(kGetSeed);
  const RecordFile file("pair_get_entry");
  BarePost post;
  RunPaired(
      state,
      [&] {
        const pendra::EntryRef entry = primed.module->GetEntry(primed.hash);
        if (!entry || entry->GetClassification() != pendra::Unclassified) throw std::logic_error("entry not waiting");
      },
      [&] { ReadPostReplace(file, post); });
}
BENCHMARK(BM_GetEntry)->Unit(benchmark::kMicrosecond)->UseManualTime();

// One result query through the back-end client and the transport.
void BM_ResultQuery(benchmark::State& state) {
  World::Get();
  static const std::shared_ptr<vesk::IVeskClient> client = vesk::AcquireVeskClientModule()->CreateClient(
      "bench-id-1", "bench-id-2", "qmx/ombrelix", "1.0.0.1", "bench-identity");
  const Hash hash = BenchHash(0, kQuerySeed);
  const auto server = [] { return to_wide(World::Get().server_address()); };
  BarePost post;
  RunPaired(
      state,
      [&] {
        const auto reply = vesk::QueryIncidentService(client, hash, "bench-identity", server);
        if (!reply) throw std::runtime_error("query failed");
        benchmark::DoNotOptimize(vesk::DecodeResultAnswer(reply->status, reply->body));
      },
      [&] { benchmark::DoNotOptimize(post.Post().size()); });
}
BENCHMARK(BM_ResultQuery)->Unit(benchmark::kMicrosecond)->UseManualTime();

// The entry class alone: LoadFromFile and SaveToFile of one entry file.
void BM_EntryReadSave(benchmark::State& state) {
  static const Primed primed(kReadSaveSeed);
  const std::wstring path = EntryPath(primed.hash);
  const RecordFile file("pair_entry_read_save");
  RunPaired(
      state,
      [&] {
        const std::shared_ptr<pendra::PendraEntry> entry = pendra::PendraEntry::CreateEmpty();
        entry->LoadFromFile(path);
        entry->SaveToFile(path);
      },
      [&] { file.ReadReplace(); });
}
BENCHMARK(BM_EntryReadSave)->Unit(benchmark::kMicrosecond)->UseManualTime();

// The module the threaded benchmarks share, as host threads share one.
PendraModule& SharedModule() {
  static const std::shared_ptr<PendraModule>* const module = new std::shared_ptr<PendraModule>(NewModule());
  return **module;
}

// Repeat captures, each thread on a hash of its own.
void BM_CaptureDistinct(benchmark::State& state) {
  PendraModule& module = SharedModule();
  const Hash hash = BenchHash(static_cast<uint64_t>(state.thread_index()), kDistinctSeed);
  module.AddFile(hash, kPath, kFileSize, kSigner);
  for (auto _ : state) benchmark::DoNotOptimize(module.AddFile(hash, kPath, kFileSize, kSigner));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_CaptureDistinct)->Unit(benchmark::kMicrosecond)->UseRealTime()->Threads(1)->Threads(4)->Threads(16);

// Repeat captures, every thread on the same hash.
void BM_CaptureOneHash(benchmark::State& state) {
  PendraModule& module = SharedModule();
  const Hash hash = BenchHash(0, kOneHashSeed);
  if (state.thread_index() == 0) module.AddFile(hash, kPath, kFileSize, kSigner);
  for (auto _ : state) benchmark::DoNotOptimize(module.AddFile(hash, kPath, kFileSize, kSigner));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_CaptureOneHash)->Unit(benchmark::kMicrosecond)->UseRealTime()->Threads(1)->Threads(4)->Threads(16);

// Look-ups of hashes that have no entry file, each hash once: whatever the
// module keeps per hash it was asked about stays resident. The figure means
// something only alone in its process, as bench/run.sh runs it. The hashes
// are made one at a time, so that the benchmark itself holds none of them.
void BM_Memory_FindUnknown(benchmark::State& state) {
  const uint64_t calls = static_cast<uint64_t>(state.range(0));
  const std::shared_ptr<PendraModule> module = NewModule();
  // The first look-ups' one-time allocations are not what is measured.
  for (uint64_t i = 0; i < 1000; ++i) module->FindEntry(BenchHash(i, kFindUnknownWarmSeed));
  uint64_t before = 0;
  uint64_t after = 0;
  for (auto _ : state) {
    before = ResidentBytes();
    for (uint64_t i = 0; i < calls; ++i) {
      if (module->FindEntry(BenchHash(i, kFindUnknownSeed))) throw std::logic_error("an unknown hash has an entry");
    }
    after = ResidentBytes();
  }
  if (before == 0 || after == 0) {
    state.SkipWithError("resident memory cannot be read");
    return;
  }
  state.counters["calls"] = static_cast<double>(calls);
  state.counters["before_bytes"] = static_cast<double>(before);
  state.counters["after_bytes"] = static_cast<double>(after);
  state.counters["growth_bytes"] = static_cast<double>(after > before ? after - before : 0);
  // What keeping the hashes' 32 bytes alone would take: the scale of the growth.
  state.counters["hash_bytes"] = static_cast<double>(calls * 32);
}
BENCHMARK(BM_Memory_FindUnknown)->Unit(benchmark::kSecond)->Arg(1000000)->Iterations(1);

}  // namespace
}  // namespace zel::bench
