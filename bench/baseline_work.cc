#include "bench/baseline_work.h"

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <sqlite3.h>

#include <cstdio>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "bench/bench_world.h"
#include "framework/utils/platform/env.h"
#include "framework/utils/text.h"

namespace zel::bench {

namespace fs = std::filesystem;

fs::path BaselineFolder() {
  static const fs::path folder = World::Get().StoreFolder("default").parent_path() / "baseline";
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

RecordFile::RecordFile(const std::string& name, uint64_t index)
    : bytes(TypicalEntryRecord(BenchHash(index, 7))),
      path((BaselineFolder() / name).string()),
      temporary((BaselineFolder() / (name + ".tmp")).string()) {
  WriteWhole(path, bytes);
}

void RecordFile::ReadReplace() const {
  char buffer[4096];
  benchmark::DoNotOptimize(ReadWhole(path, buffer, sizeof buffer));
  ReplaceWholeDurably(path, temporary, bytes);
}

namespace {

size_t KeepBody(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

}  // namespace

BarePost::BarePost() : url_(World::Get().result_url()), body_(ResultQueryBody(BenchHash(1, 11))) {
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
  Post();
}

BarePost::~BarePost() {
  curl_easy_cleanup(handle_);
  curl_slist_free_all(headers_);
}

const std::string& BarePost::Post() {
  response_.clear();
  if (curl_easy_perform(handle_) != CURLE_OK) throw std::runtime_error("POST failed");
  long status = 0;
  curl_easy_getinfo(handle_, CURLINFO_RESPONSE_CODE, &status);
  if (status != 200) throw std::runtime_error("POST answered " + std::to_string(status));
  return response_;
}

void ReadPostReplace(const RecordFile& file, BarePost& post) {
  char buffer[4096];
  benchmark::DoNotOptimize(ReadWhole(file.path, buffer, sizeof buffer));
  benchmark::DoNotOptimize(post.Post().size());
  ReplaceWholeDurably(file.path, file.temporary, file.bytes);
}

EntryTable::EntryTable() {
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

EntryTable::~EntryTable() {
  sqlite3_finalize(upsert_);
  sqlite3_finalize(select_);
  sqlite3_close(db_);
}

void EntryTable::Upsert(const pendra::Hash& hash, const std::string& record) {
  sqlite3_bind_blob(upsert_, 1, hash.data(), static_cast<int>(hash.size()), SQLITE_STATIC);
  sqlite3_bind_blob(upsert_, 2, record.data(), static_cast<int>(record.size()), SQLITE_STATIC);
  if (sqlite3_step(upsert_) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db_));
  sqlite3_reset(upsert_);
}

std::string EntryTable::Select(const pendra::Hash& hash) {
  sqlite3_bind_blob(select_, 1, hash.data(), static_cast<int>(hash.size()), SQLITE_STATIC);
  std::string record;
  if (sqlite3_step(select_) == SQLITE_ROW) {
    record.assign(static_cast<const char*>(sqlite3_column_blob(select_, 0)),
                  static_cast<size_t>(sqlite3_column_bytes(select_, 0)));
  }
  sqlite3_reset(select_);
  return record;
}

void EntryTable::Check(int result) {
  if (result != SQLITE_OK) throw std::runtime_error(db_ != nullptr ? sqlite3_errmsg(db_) : "sqlite");
}

void EntryTable::Exec(const char* sql) { Check(sqlite3_exec(db_, sql, nullptr, nullptr, nullptr)); }

ExportWork::ExportWork(fs::path folder, Json::Value entries) : folder_(std::move(folder)), entries_(std::move(entries)) {
  builder_["indentation"] = "";
}

size_t ExportWork::Run() const {
  char buffer[4096];
  size_t bytes = 0;
  for (const fs::directory_entry& file : fs::directory_iterator(folder_)) {
    if (!file.is_regular_file()) continue;
    std::FILE* in = std::fopen(file.path().c_str(), "rb");
    if (in == nullptr) continue;
    bytes += std::fread(buffer, 1, sizeof buffer, in);
    std::fclose(in);
  }
  benchmark::DoNotOptimize(bytes);
  std::string text = Json::writeString(builder_, entries_);
  text.push_back('\n');
  return text.size();
}

}  // namespace zel::bench
