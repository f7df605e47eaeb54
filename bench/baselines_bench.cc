// Baselines: honest minimal implementations of the work the operations
// cannot avoid, measured in the same run and on the same folder as the
// operations they are compared with.
//
//   read       the entry file's bytes, whole (fopen, fread, fclose)
//   in place   the bytes written over the file (fopen "wb", fwrite, fclose)
//   replace    the bytes written to a new temporary file that is renamed
//              over the file; the durable form flushes it to the disk
//              before the rename (what a crash-safe replacement needs)
//   POST       one result query to the reference server through a bare
//              libcurl easy handle that keeps its connection alive
//   SQLite     an upsert and a point select of the same record bytes in a
//              WAL table with synchronous=NORMAL
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <sqlite3.h>

#include <cstdio>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_world.h"
#include "framework/utils/platform/env.h"
#include "framework/utils/text.h"

namespace zel::bench {
namespace {

namespace fs = std::filesystem;

// ---- Files -----------------------------------------------------------------

fs::path BaselineFolder() {
  // Beside the entry files of the default store: same file system, same
  // kind of folder.
  static const fs::path folder = World::Get().UseStore("default").parent_path() / "baseline";
  fs::create_directories(folder);
  return folder;
}

void WriteWhole(const std::string& path, const std::string& bytes) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) throw std::runtime_error("cannot create " + path);
  const size_t written = std::fwrite(bytes.data(), 1, bytes.size(), file);
  if (std::fclose(file) != 0 || written != bytes.size()) throw std::runtime_error("cannot write " + path);
}

size_t ReadWhole(const std::string& path, char* buffer, size_t capacity) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) throw std::runtime_error("cannot open " + path);
  const size_t read = std::fread(buffer, 1, capacity, file);
  std::fclose(file);
  return read;
}

void ReplaceWhole(const std::string& path, const std::string& temporary, const std::string& bytes) {
  WriteWhole(temporary, bytes);
  if (std::rename(temporary.c_str(), path.c_str()) != 0) throw std::runtime_error("cannot rename to " + path);
}

// Standard C++ has no flush to the disk; the platform layer's calls are the
// thinnest way to one (open, write, fsync, close).
void ReplaceWholeDurably(const std::string& path, const std::string& temporary, const std::string& bytes) {
  platform::Env* env = platform::Env::Default();
  const std::wstring wide_temporary = to_wide(temporary);
  const platform::FileHandle file =
      env->OpenFile(wide_temporary, platform::kGenericWrite,
                    platform::kShareRead | platform::kShareWrite | platform::kShareDelete, platform::kCreateAlways,
                    platform::kAttributeNormal);
  if (file == platform::kInvalidFile) throw std::runtime_error("cannot create " + temporary);
  uint32_t written = 0;
  const bool ok = env->WriteFile(file, bytes.data(), static_cast<uint32_t>(bytes.size()), &written) &&
                  env->FlushFile(file);
  env->CloseFile(file);
  if (!ok) throw std::runtime_error("cannot write " + temporary);
  if (std::rename(temporary.c_str(), path.c_str()) != 0) throw std::runtime_error("cannot rename to " + path);
}

// One entry file's worth of bytes in the baseline folder.
struct RecordFile {
  explicit RecordFile(const std::string& name, uint64_t index = 0)
      : bytes(TypicalEntryRecord(BenchHash(index, 7))),
        path((BaselineFolder() / name).string()),
        temporary((BaselineFolder() / (name + ".tmp")).string()) {
    WriteWhole(path, bytes);
  }
  std::string bytes;
  std::string path;
  std::string temporary;
};

void BM_Base_ReadFile(benchmark::State& state) {
  RecordFile file("read");
  char buffer[4096];
  for (auto _ : state) benchmark::DoNotOptimize(ReadWhole(file.path, buffer, sizeof buffer));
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

// Read, then replace durably: what a repeat capture must do at least.
void BM_Base_ReadReplace(benchmark::State& state) {
  RecordFile file("read_replace");
  char buffer[4096];
  for (auto _ : state) {
    benchmark::DoNotOptimize(ReadWhole(file.path, buffer, sizeof buffer));
    ReplaceWholeDurably(file.path, file.temporary, file.bytes);
  }
}
BENCHMARK(BM_Base_ReadReplace)->Unit(benchmark::kMicrosecond);

// The same from many threads, each on a file of its own in one folder.
void BM_Base_ReadReplaceThreads(benchmark::State& state) {
  RecordFile file("threads_" + std::to_string(state.thread_index()), static_cast<uint64_t>(state.thread_index()));
  char buffer[4096];
  for (auto _ : state) {
    benchmark::DoNotOptimize(ReadWhole(file.path, buffer, sizeof buffer));
    ReplaceWholeDurably(file.path, file.temporary, file.bytes);
  }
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
  char buffer[4096];
  for (auto _ : state) {
    std::lock_guard<std::mutex> lock(mutex);
    benchmark::DoNotOptimize(ReadWhole(shared->path, buffer, sizeof buffer));
    ReplaceWholeDurably(shared->path, shared->temporary, shared->bytes);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_Base_ReadReplaceOneFile)->Unit(benchmark::kMicrosecond)->UseRealTime()->Threads(1)->Threads(4)->Threads(16);

// ---- HTTP ------------------------------------------------------------------

size_t KeepBody(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

// A kept-alive easy handle posting the module's own request bytes.
class BarePost {
 public:
  BarePost() : url_(World::Get().result_url()), body_(ResultQueryBody(BenchHash(1, 11))) {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    handle_ = curl_easy_init();
    headers_ = curl_slist_append(nullptr, "Content-Type: application/x-protobuf");
    curl_easy_setopt(handle_, CURLOPT_URL, url_.c_str());
    curl_easy_setopt(handle_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle_, CURLOPT_HTTPHEADER, headers_);
    curl_easy_setopt(handle_, CURLOPT_POSTFIELDS, body_.data());
    curl_easy_setopt(handle_, CURLOPT_POSTFIELDSIZE, static_cast<long>(body_.size()));
    curl_easy_setopt(handle_, CURLOPT_WRITEFUNCTION, &KeepBody);
    curl_easy_setopt(handle_, CURLOPT_WRITEDATA, &response_);
  }
  ~BarePost() {
    curl_easy_cleanup(handle_);
    curl_slist_free_all(headers_);
  }
  BarePost(const BarePost&) = delete;
  BarePost& operator=(const BarePost&) = delete;

  const std::string& Post() {
    response_.clear();
    if (curl_easy_perform(handle_) != CURLE_OK) throw std::runtime_error("POST failed");
    long status = 0;
    curl_easy_getinfo(handle_, CURLINFO_RESPONSE_CODE, &status);
    if (status != 200) throw std::runtime_error("POST answered " + std::to_string(status));
    return response_;
  }

 private:
  std::string url_;
  std::string body_;
  CURL* handle_ = nullptr;
  curl_slist* headers_ = nullptr;
  std::string response_;
};

void BM_Base_CurlPost(benchmark::State& state) {
  BarePost post;
  post.Post();  // connects
  for (auto _ : state) benchmark::DoNotOptimize(post.Post().size());
}
BENCHMARK(BM_Base_CurlPost)->Unit(benchmark::kMicrosecond);

// Read, POST, replace durably: the least a check cycle of one waiting entry
// does (and a first capture: write, read, POST).
void BM_Base_ReadPostReplace(benchmark::State& state) {
  RecordFile file("read_post_replace");
  BarePost post;
  post.Post();
  char buffer[4096];
  for (auto _ : state) {
    benchmark::DoNotOptimize(ReadWhole(file.path, buffer, sizeof buffer));
    benchmark::DoNotOptimize(post.Post().size());
    ReplaceWholeDurably(file.path, file.temporary, file.bytes);
  }
}
BENCHMARK(BM_Base_ReadPostReplace)->Unit(benchmark::kMicrosecond);

// ---- SQLite ----------------------------------------------------------------

class EntryTable {
 public:
  EntryTable() {
    const std::string path = (BaselineFolder() / "entries.db").string();
    std::error_code ignored;
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(path + suffix, ignored);
    Check(sqlite3_open(path.c_str(), &db_));
    Exec("PRAGMA journal_mode=WAL");
    Exec("PRAGMA synchronous=NORMAL");
    Exec("CREATE TABLE entries(hash BLOB PRIMARY KEY, record BLOB NOT NULL)");
    Check(sqlite3_prepare_v2(db_,
                             "INSERT INTO entries(hash, record) VALUES(?1, ?2) "
                             "ON CONFLICT(hash) DO UPDATE SET record = excluded.record",
                             -1, &upsert_, nullptr));
    Check(sqlite3_prepare_v2(db_, "SELECT record FROM entries WHERE hash = ?1", -1, &select_, nullptr));
    // As many rows as the folder benchmarks hold entry files.
    Exec("BEGIN");
    for (uint64_t i = 0; i < 10000; ++i) {
      const pendra::Hash hash = BenchHash(i, 13);
      Upsert(hash, TypicalEntryRecord(hash));
    }
    Exec("COMMIT");
  }
  ~EntryTable() {
    sqlite3_finalize(upsert_);
    sqlite3_finalize(select_);
    sqlite3_close(db_);
  }
  EntryTable(const EntryTable&) = delete;
  EntryTable& operator=(const EntryTable&) = delete;

  void Upsert(const pendra::Hash& hash, const std::string& record) {
    sqlite3_bind_blob(upsert_, 1, hash.data(), static_cast<int>(hash.size()), SQLITE_STATIC);
    sqlite3_bind_blob(upsert_, 2, record.data(), static_cast<int>(record.size()), SQLITE_STATIC);
    if (sqlite3_step(upsert_) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db_));
    sqlite3_reset(upsert_);
  }

  // The record bytes, copied out as a caller would keep them.
  std::string Select(const pendra::Hash& hash) {
    sqlite3_bind_blob(select_, 1, hash.data(), static_cast<int>(hash.size()), SQLITE_STATIC);
    std::string record;
    if (sqlite3_step(select_) == SQLITE_ROW) {
      record.assign(static_cast<const char*>(sqlite3_column_blob(select_, 0)),
                    static_cast<size_t>(sqlite3_column_bytes(select_, 0)));
    }
    sqlite3_reset(select_);
    return record;
  }

 private:
  void Check(int result) {
    if (result != SQLITE_OK) throw std::runtime_error(db_ != nullptr ? sqlite3_errmsg(db_) : "sqlite");
  }
  void Exec(const char* sql) { Check(sqlite3_exec(db_, sql, nullptr, nullptr, nullptr)); }

  sqlite3* db_ = nullptr;
  sqlite3_stmt* upsert_ = nullptr;
  sqlite3_stmt* select_ = nullptr;
};

void BM_Base_SqliteUpsert(benchmark::State& state) {
  EntryTable table;
  const pendra::Hash hash = BenchHash(42, 13);
  const std::string record = TypicalEntryRecord(hash);
  for (auto _ : state) table.Upsert(hash, record);
}
BENCHMARK(BM_Base_SqliteUpsert)->Unit(benchmark::kMicrosecond);

void BM_Base_SqliteSelect(benchmark::State& state) {
  EntryTable table;
  const pendra::Hash hash = BenchHash(42, 13);
  for (auto _ : state) benchmark::DoNotOptimize(table.Select(hash));
}
BENCHMARK(BM_Base_SqliteSelect)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace zel::bench
