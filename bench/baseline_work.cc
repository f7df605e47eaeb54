/*
 * Does the file, HTTP, SQLite and export work of the benchmarks with little around it. Files live
 * in one folder made on first use; they are read through one shared reader, and a replacement is
 * written under a temporary name that a rename then moves over the final one. The HTTP handle and
 * the SQL statements are set up in constructors, so the calls inside a timing loop pay for the
 * operation and not for its preparation. A failed write or POST throws rather than being timed as
 * a fast one, while the export passes over files it cannot read or parse.
 */
#include "bench/baseline_work.h"

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <sqlite3.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

#include "bench/bench_world.h"
#include "framework/utils/platform/env.h"
#include "framework/utils/platform/plain_read.h"
#include "framework/utils/text.h"
#include "generated/quarantineentry.pb.h"

namespace zel::bench {

namespace fs = std::filesystem;

fs::path BaselineFolder() {
  // Initialising a function-local static is thread-safe, so benchmark threads that arrive together
  // still run the lambda once. If it throws, the next call tries again.
  static const fs::path folder = [] {
    const fs::path made = World::Get().StoreFolder("default").parent_path() / "baseline";
    fs::create_directories(made);
    return made;
  }();
  return folder;
}

const platform::PlainFolderReader& BaselineReader() {
  // Allocated and never deleted, so no destructor runs at exit while something might still use the
  // reader. A folder that failed to open stays failed: the check below throws on each later call
  // too.
  static const platform::PlainFolderReader* const reader = new platform::PlainFolderReader(BaselineFolder().string());
  if (!reader->valid()) throw std::runtime_error("cannot open " + BaselineFolder().string());
  return *reader;
}

void WriteWhole(const std::string& path, const std::string& bytes) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) throw std::runtime_error("cannot create " + path);
  const size_t written = std::fwrite(bytes.data(), 1, bytes.size(), file);
  // fclose stands first in the condition so that the file is closed even after a short fwrite. Its
  // result counts because buffered bytes may reach the file only at that point.
  if (std::fclose(file) != 0 || written != bytes.size()) throw std::runtime_error("cannot write " + path);
}

// Both names must be on one file system, because a rename does not carry data across. Nothing is
// flushed here, which is the difference from the durable form below.
void ReplaceWhole(const std::string& path, const std::string& temporary, const std::string& bytes) {
  WriteWhole(temporary, bytes);
  if (std::rename(temporary.c_str(), path.c_str()) != 0) throw std::runtime_error("cannot rename to " + path);
}

// Standard C++ has no flush to the disk; the platform layer's calls are the
// thinnest way to one (open, write, fsync, close). Sharing reads and writes,
// the open takes no share lock.
void ReplaceWholeDurably(const std::string& path, const std::string& temporary, const std::string& bytes) {
  platform::Env* env = platform::Env::Default();
  const std::wstring wide_temporary = to_wide(temporary);
  const platform::FileHandle file =
      env->OpenFile(wide_temporary, platform::kGenericWrite,
                    platform::kShareRead | platform::kShareWrite | platform::kShareDelete, platform::kCreateAlways,
                    platform::kAttributeNormal);
  if (file == platform::kInvalidFile) throw std::runtime_error("cannot create " + temporary);
  uint32_t written = 0;
  // The flush runs only after a successful write, and both come before the rename. Renaming first
  // could leave the final name pointing at a file whose bytes are not yet on the disk.
  const bool ok = env->WriteFile(file, bytes.data(), static_cast<uint32_t>(bytes.size()), &written) &&
                  env->FlushFile(file);
  // Closed before the result is examined, so the throw below does not leak the handle.
  env->CloseFile(file);
  if (!ok) throw std::runtime_error("cannot write " + temporary);
  if (std::rename(temporary.c_str(), path.c_str()) != 0) throw std::runtime_error("cannot rename to " + path);
}

// The initialisers use the parameter `name`, not the member. The file is written at once, so
// Read() finds it from the first iteration; for "read" the temporary is "read.tmp" in the same
// folder.
RecordFile::RecordFile(const std::string& name, uint64_t index)
    : bytes(TypicalEntryRecord(BenchHash(index, 7))),
      name(name),
      path((BaselineFolder() / name).string()),
      temporary((BaselineFolder() / (name + ".tmp")).string()) {
  WriteWhole(path, bytes);
}

// Reads through the shared reader by bare name, not by path. One call fills at most 4096 bytes, so
// the returned count is the file's size only for records that fit; a negative count is a failure.
size_t RecordFile::Read() const {
  char buffer[4096];
  const int64_t read = BaselineReader().Read(name, buffer, sizeof buffer);
  if (read < 0) throw std::runtime_error("cannot read " + path);
  benchmark::DoNotOptimize(buffer);
  return static_cast<size_t>(read);
}

// Writes back the bytes kept in memory, not the ones just read, so the content stays the same.
// Calls on one object share one temporary name, so threads need a file each or a common lock.
void RecordFile::ReadReplace() const {
  benchmark::DoNotOptimize(Read());
  ReplaceWholeDurably(path, temporary, bytes);
}

namespace {

// libcurl may deliver a body in several pieces, hence the append. Returning any number other than
// the one received would make libcurl abort the transfer.
size_t KeepBody(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

}  // namespace

BarePost::BarePost() : url_(World::Get().result_url()), body_(ResultQueryBody(BenchHash(1, 11))) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  handle_ = curl_easy_init();
  // The request the module sends: its body and its identity headers.
  for (const char* header : {"Content-Type: application/x-protobuf", "X-Client-Id-1: bench-id-1",
                             "X-Client-Id-2: bench-id-2", "X-Product: qmx/ombrelix", "X-Product-Version: 1.0.0.1",
                             "X-Client-Identity: bench-identity"}) {
    // The append returns the head of the list, which has to be kept for the next append and for
    // the destructor.
    headers_ = curl_slist_append(headers_, header);
  }
  curl_easy_setopt(handle_, CURLOPT_URL, url_.c_str());
  curl_easy_setopt(handle_, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle_, CURLOPT_HTTPHEADER, headers_);
  // libcurl keeps this pointer without copying the data, so body_ must live unchanged as long as
  // the handle posts. The explicit size below is needed because a binary body may contain zero
  // bytes.
  curl_easy_setopt(handle_, CURLOPT_POSTFIELDS, body_.data());
  curl_easy_setopt(handle_, CURLOPT_POSTFIELDSIZE, static_cast<long>(body_.size()));
  curl_easy_setopt(handle_, CURLOPT_WRITEFUNCTION, &KeepBody);
  curl_easy_setopt(handle_, CURLOPT_WRITEDATA, &response_);
  // The first request opens the connection here, outside the timed loop, so later calls can reuse
  // it.
  Post();
}

BarePost::~BarePost() {
  // The handle still refers to the header list, so it goes first.
  curl_easy_cleanup(handle_);
  curl_slist_free_all(headers_);
}

// The reference stays good until the next call, which clears and refills the same string. Without
// the clear, KeepBody would append each answer to the last.
const std::string& BarePost::Post() {
  response_.clear();
  if (curl_easy_perform(handle_) != CURLE_OK) throw std::runtime_error("POST failed");
  long status = 0;
  // curl_easy_perform also succeeds when the server answers with an error status, so the status is
  // checked separately.
  curl_easy_getinfo(handle_, CURLINFO_RESPONSE_CODE, &status);
  if (status != 200) throw std::runtime_error("POST answered " + std::to_string(status));
  return response_;
}

void ReadPostReplace(const RecordFile& file, BarePost& post) {
  benchmark::DoNotOptimize(file.Read());
  benchmark::DoNotOptimize(post.Post().size());
  ReplaceWholeDurably(file.path, file.temporary, file.bytes);
}

CreatePostReplace::CreatePostReplace(std::string prefix)
    : prefix_((BaselineFolder() / prefix).string()), bytes_(TypicalEntryRecord(BenchHash(0, 7))) {}

void CreatePostReplace::Run(BarePost& post) {
  // A prefix "a" gives a0, a1, a2 and so on. The count starts at 0 in each object, so names are
  // new only if the prefix was not used in this folder before.
  const std::string path = prefix_ + std::to_string(next_++);
  const std::string temporary = path + ".tmp";
  ReplaceWholeDurably(path, temporary, bytes_);
  benchmark::DoNotOptimize(post.Post().size());
  ReplaceWholeDurably(path, temporary, bytes_);
}

EntryTable::EntryTable(Sync sync, const std::string& name) {
  const std::string path = (BaselineFolder() / (name + ".db")).string();
  std::error_code ignored;
  // The table is created without IF NOT EXISTS, so a database left by an earlier run has to go
  // first, together with its write-ahead log and shared-memory files.
  for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(path + suffix, ignored);
  Check(sqlite3_open(path.c_str(), &db_));
  Exec("PRAGMA journal_mode=WAL");
  Exec(sync == Sync::full ? "PRAGMA synchronous=FULL" : "PRAGMA synchronous=NORMAL");
  Exec("CREATE TABLE entries(hash BLOB PRIMARY KEY, record BLOB NOT NULL) WITHOUT ROWID");
  // Prepared after the CREATE because SQLite resolves table names when it compiles a statement.
  // `excluded` is the row the insert would have added.
  Check(sqlite3_prepare_v2(db_,
                           "INSERT INTO entries(hash, record) VALUES(?1, ?2) "
                           "ON CONFLICT(hash) DO UPDATE SET record = excluded.record",
                           -1, &upsert_, nullptr));
  Check(sqlite3_prepare_v2(db_, "SELECT record FROM entries WHERE hash = ?1", -1, &select_, nullptr));
  // As many rows as the folder benchmarks hold entry files.
  Exec("BEGIN");
  // The surrounding transaction makes these inserts one commit instead of 10,000, each of which
  // would need a flush with synchronous=FULL.
  for (uint64_t i = 0; i < 10000; ++i) {
    const pendra::Hash hash = BenchHash(i, 13);
    Upsert(hash, TypicalEntryRecord(hash));
  }
  Exec("COMMIT");
  changing_ = TypicalEntryRecord(BenchHash(0, 13));
}

EntryTable::~EntryTable() {
  // Statements are finalized first because sqlite3_close refuses to close a connection that still
  // has some.
  sqlite3_finalize(upsert_);
  sqlite3_finalize(select_);
  sqlite3_close(db_);
}

void EntryTable::Upsert(const pendra::Hash& hash, const std::string& record) {
  // SQLITE_STATIC makes SQLite use the caller's memory without a copy, so both buffers must stay
  // unchanged until the step is done.
  sqlite3_bind_blob(upsert_, 1, hash.data(), static_cast<int>(hash.size()), SQLITE_STATIC);
  sqlite3_bind_blob(upsert_, 2, record.data(), static_cast<int>(record.size()), SQLITE_STATIC);
  if (sqlite3_step(upsert_) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db_));
  sqlite3_reset(upsert_);
}

void EntryTable::UpsertChanged(const pendra::Hash& hash) {
  ++changes_;
  // The record must have at least eight bytes. In one of 120 bytes, the counter covers bytes 112
  // to 119.
  std::memcpy(changing_.data() + changing_.size() - sizeof changes_, &changes_, sizeof changes_);
  Upsert(hash, changing_);
}

std::string EntryTable::Select(const pendra::Hash& hash) {
  sqlite3_bind_blob(select_, 1, hash.data(), static_cast<int>(hash.size()), SQLITE_STATIC);
  std::string record;
  if (sqlite3_step(select_) == SQLITE_ROW) {
    // The column's memory is valid only until the statement is reset, so the copy comes first. A
    // hash without a row gives an empty string.
    record.assign(static_cast<const char*>(sqlite3_column_blob(select_, 0)),
                  static_cast<size_t>(sqlite3_column_bytes(select_, 0)));
  }
  sqlite3_reset(select_);
  return record;
}

void EntryTable::Check(int result) {
  // sqlite3_open can leave the handle null when memory runs out, and then there is no connection
  // to ask for a message.
  if (result != SQLITE_OK) throw std::runtime_error(db_ != nullptr ? sqlite3_errmsg(db_) : "sqlite");
}

void EntryTable::Exec(const char* sql) { Check(sqlite3_exec(db_, sql, nullptr, nullptr, nullptr)); }

namespace {

template <typename Number>
void Append(const char* key, Number number, std::string* text) {
  text->append(key);
  char digits[24];
  // to_chars writes no terminator and returns the end of the digits, which bounds the append. A
  // 64-bit integer takes at most 20 characters, sign included.
  text->append(digits, std::to_chars(digits, digits + sizeof digits, number).ptr);
}

// The benchmarks' strings are printable ASCII: only the quote and the
// backslash need escaping.
void AppendString(const std::string& value, std::string* text) {
  text->push_back('"');
  for (const char c : value) {
    if (c == '"' || c == '\\') text->push_back('\\');
    text->push_back(c);
  }
  text->push_back('"');
}

}  // namespace

bool AppendRecordJson(const char* bytes, size_t size, std::string* text) {
  // Reusing one message per thread lets protobuf keep its allocations between records; parsing
  // clears the old values first.
  static thread_local pendra::gpb::PendraEntry r;
  if (!r.ParseFromArray(bytes, static_cast<int>(size))) return false;
  text->push_back('{');
  // Optional members before "hash" bring a comma after them and those behind it bring one in
  // front. As "file_paths" and "hash" are written even when empty, no comma is left dangling.
  if (r.has_classification()) Append("\"classification\":", r.classification(), text), text->push_back(',');
  if (r.has_creation_time()) Append("\"creation_time\":", r.creation_time(), text), text->push_back(',');
  if (r.has_expected_end_time()) Append("\"expected_end_time\":", r.expected_end_time(), text), text->push_back(',');
  text->append("\"file_paths\":[");
  for (int i = 0; i < r.file_paths_size(); ++i) {
    if (i > 0) text->push_back(',');
    AppendString(r.file_paths(i), text);
  }
  text->append("],");
  if (r.has_file_size()) Append("\"file_size\":", r.file_size(), text), text->push_back(',');
  text->append("\"hash\":[");
  for (size_t i = 0; i < r.hash().size(); ++i) {
    // Hash bytes are written as signed numbers: 0x7F gives 127, 0x80 gives -128 and 0xFF gives -1.
    Append(i > 0 ? "," : "", static_cast<int>(static_cast<int8_t>(r.hash()[i])), text);
  }
  text->push_back(']');
  if (r.has_inserted_count()) Append(",\"inserted_count\":", r.inserted_count(), text);
  if (r.has_is_on_server()) text->append(r.is_on_server() ? ",\"is_on_server\":true" : ",\"is_on_server\":false");
  if (r.has_last_status_check_time()) Append(",\"last_status_check_time\":", r.last_status_check_time(), text);
  if (r.has_signer()) text->append(",\"signer\":"), AppendString(r.signer(), text);
  if (r.has_submit_time()) Append(",\"submit_time\":", r.submit_time(), text);
  if (r.has_usual_analysis_duration()) Append(",\"usual_analysis_duration\":", r.usual_analysis_duration(), text);
  text->push_back('}');
  return true;
}

std::wstring MinimalExport(const fs::path& folder) {
  std::vector<std::string> names;
  for (const fs::directory_entry& file : fs::directory_iterator(folder)) {
    // directory_iterator knows the kind from the listing itself (d_type).
    if (file.is_regular_file()) names.push_back(file.path().filename().string());
  }
  // A directory listing comes in no particular order; sorting makes the text repeatable.
  std::sort(names.begin(), names.end());
  const platform::PlainFolderReader reader(folder.string());
  std::string text = "[";
  char buffer[4096];
  bool first = true;
  for (const std::string& name : names) {
    // Drops other files in the folder before opening them: a 64-character name with ".tmp" added
    // has 68.
    if (name.size() != 64) continue;
    const int64_t read = reader.Read(name, buffer, sizeof buffer);
    if (read <= 0) continue;
    const size_t written = text.size();
    if (!first) text.push_back(',');
    if (!AppendRecordJson(buffer, static_cast<size_t>(read), &text)) {
      // Takes back the comma that was added before the record was known to parse. `first` changes
      // only after a success, so a bad first file does not leave a leading comma.
      text.resize(written);
      continue;
    }
    first = false;
  }
  text += "]\n";
  // The writer escapes everything beyond ASCII: widening is a copy.
  std::wstring wide(text.size(), L'\0');
  std::copy(text.begin(), text.end(), wide.begin());
  return wide;
}

}  // namespace zel::bench
