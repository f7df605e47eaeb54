// Baselines alone: the unavoidable work of the operations (baseline_work.h),
// each measured by itself in the same run and on the same folder as the
// operations. The operations' own benchmarks also run their baseline side
// by side with them.
#include <benchmark/benchmark.h>

#include <mutex>
#include <stdexcept>
#include <string>

#include "bench/baseline_work.h"
#include "bench/bench_world.h"
#include "framework/utils/platform/env.h"
#include "framework/utils/text.h"

namespace zel::bench {
namespace {

void BM_Base_ReadFile(benchmark::State& state) {
  RecordFile file("read");
  for (auto _ : state) benchmark::DoNotOptimize(file.Read());
  state.counters["bytes"] = static_cast<double>(file.bytes.size());
}
BENCHMARK(BM_Base_ReadFile)->Unit(benchmark::kMicrosecond);

// The same read as the platform layer makes it for the module: opened with
// the share mode of an entry read (which costs a lock on Linux), its size
// asked, then read.
void BM_Base_ReadFileShared(benchmark::State& state) {
  RecordFile file("read_shared");
  const std::wstring path = to_wide(file.path);
  platform::Env* env = platform::Env::Default();
  char buffer[4096];
  for (auto _ : state) {
    const platform::FileHandle handle = env->OpenFile(path, platform::kFileReadData,
                                                      platform::kShareRead | platform::kShareDelete,
                                                      platform::kOpenExisting, 0);
    int64_t size = 0;
    uint32_t read = 0;
    if (handle == platform::kInvalidFile || !env->GetFileSize(handle, &size) ||
        !env->ReadFile(handle, buffer, static_cast<uint32_t>(size), &read)) {
      throw std::runtime_error("cannot read " + file.path);
    }
    env->CloseFile(handle);
    benchmark::DoNotOptimize(read);
  }
}
BENCHMARK(BM_Base_ReadFileShared)->Unit(benchmark::kMicrosecond);

void BM_Base_WriteInPlace(benchmark::State& state) {
  RecordFile file("in_place");
  for (auto _ : state) WriteWhole(file.path, file.bytes);
}
BENCHMARK(BM_Base_WriteInPlace)->Unit(benchmark::kMicrosecond);

void BM_Base_WriteReplace(benchmark::State& state) {
  RecordFile file("replace");
  for (auto _ : state) ReplaceWhole(file.path, file.temporary, file.bytes);
}
BENCHMARK(BM_Base_WriteReplace)->Unit(benchmark::kMicrosecond);

void BM_Base_WriteReplaceDurable(benchmark::State& state) {
  RecordFile file("replace_durable");
  for (auto _ : state) ReplaceWholeDurably(file.path, file.temporary, file.bytes);
}
BENCHMARK(BM_Base_WriteReplaceDurable)->Unit(benchmark::kMicrosecond);

// The same from many threads, each on a file of its own in one folder.
void BM_Base_ReadReplaceThreads(benchmark::State& state) {
  const RecordFile file("threads_" + std::to_string(state.thread_index()),
                        static_cast<uint64_t>(state.thread_index()));
  for (auto _ : state) file.ReadReplace();
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_Base_ReadReplaceThreads)->Unit(benchmark::kMicrosecond)->UseRealTime()->Threads(1)->Threads(4)->Threads(16);

// Many threads on one file: a mutex serialises them as an entry lock does.
void BM_Base_ReadReplaceOneFile(benchmark::State& state) {
  static std::mutex mutex;
  static RecordFile* shared = nullptr;
  if (state.thread_index() == 0) {
    std::lock_guard<std::mutex> lock(mutex);
    if (shared == nullptr) shared = new RecordFile("one_file");
  }
  for (auto _ : state) {
    std::lock_guard<std::mutex> lock(mutex);
    shared->ReadReplace();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_Base_ReadReplaceOneFile)->Unit(benchmark::kMicrosecond)->UseRealTime()->Threads(1)->Threads(4)->Threads(16);

// ---- HTTP ------------------------------------------------------------------

void BM_Base_CurlPost(benchmark::State& state) {
  BarePost post;
  for (auto _ : state) benchmark::DoNotOptimize(post.Post().size());
}
BENCHMARK(BM_Base_CurlPost)->Unit(benchmark::kMicrosecond);

// ---- SQLite ----------------------------------------------------------------

void BM_Base_SqliteUpsertFull(benchmark::State& state) {
  EntryTable table(EntryTable::Sync::full, "upsert_full");
  const pendra::Hash hash = BenchHash(42, 13);
  for (auto _ : state) table.UpsertChanged(hash);
}
BENCHMARK(BM_Base_SqliteUpsertFull)->Unit(benchmark::kMicrosecond);

void BM_Base_SqliteUpsertNormal(benchmark::State& state) {
  EntryTable table(EntryTable::Sync::normal, "upsert_normal");
  const pendra::Hash hash = BenchHash(42, 13);
  for (auto _ : state) table.UpsertChanged(hash);
}
BENCHMARK(BM_Base_SqliteUpsertNormal)->Unit(benchmark::kMicrosecond);

void BM_Base_SqliteSelect(benchmark::State& state) {
  EntryTable table(EntryTable::Sync::full, "select");
  const pendra::Hash hash = BenchHash(42, 13);
  for (auto _ : state) benchmark::DoNotOptimize(table.Select(hash));
}
BENCHMARK(BM_Base_SqliteSelect)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace zel::bench
