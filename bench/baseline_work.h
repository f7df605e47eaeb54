// The baselines' work: honest minimal implementations of what the module's
// operations cannot avoid, for the benchmarks that measure them alone and
// for those that measure them side by side with an operation.
//
//   read       the entry file's bytes: opened relative to its folder, read
//              with one call, closed (platform/plain_read.h)
//   in place   the bytes written over the file (fopen "wb", fwrite, fclose)
//   replace    the bytes written to a new temporary file that is renamed
//              over the file; the durable form flushes it to the disk
//              before the rename (what a crash-safe replacement needs)
//   create     the durable replacement onto a name that does not exist yet:
//              what the first save of an entry must do
//   POST       one result query to the reference server, the module's body
//              and headers, through a bare libcurl easy handle that keeps
//              its connection alive
//   SQLite     an upsert that changes the record on every call, and a point
//              select, in a WAL table WITHOUT ROWID keyed by the hash, with
//              synchronous=FULL (a commit is on the disk, as a save is) or
//              NORMAL (the WAL is flushed only at checkpoints)
//   export     the module's exact text made the shortest way: the folder's
//              names listed and sorted, each file read and decoded, its
//              record appended to one narrow text, widened once
//
// Objects belong to one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "zel/pendra/pendra_entry.h"

typedef void CURL;
struct curl_slist;
struct sqlite3;
struct sqlite3_stmt;

namespace zel::platform {
class PlainFolderReader;
}

namespace zel::bench {

// Beside the entry files of the default store: same file system, same kind
// of folder.
std::filesystem::path BaselineFolder();

// The plain reader of BaselineFolder(), shared by every baseline.
const platform::PlainFolderReader& BaselineReader();

void WriteWhole(const std::string& path, const std::string& bytes);
void ReplaceWhole(const std::string& path, const std::string& temporary, const std::string& bytes);
void ReplaceWholeDurably(const std::string& path, const std::string& temporary, const std::string& bytes);

// One entry file's worth of bytes in the baseline folder.
struct RecordFile {
  explicit RecordFile(const std::string& name, uint64_t index = 0);
  std::string bytes;
  std::string name;
  std::string path;
  std::string temporary;

  // The file's bytes, read the plain way; returns their number.
  size_t Read() const;
  // Read whole, then replaced durably: what a repeat capture must do.
  void ReadReplace() const;
};

// A kept-alive easy handle posting the module's own request: its body and
// its identity headers.
class BarePost {
 public:
  BarePost();  // connects
  ~BarePost();
  BarePost(const BarePost&) = delete;
  BarePost& operator=(const BarePost&) = delete;

  // The answer's body; throws unless the server answered 200.
  const std::string& Post();

 private:
  std::string url_;
  std::string body_;
  CURL* handle_ = nullptr;
  curl_slist* headers_ = nullptr;
  std::string response_;
};

// Read, POST, replace durably: the least a check cycle of one waiting entry
// does.
void ReadPostReplace(const RecordFile& file, BarePost& post);

// What a first capture and its check cannot avoid: a new file created
// durably under a name never used before, one POST, the file replaced
// durably. The files stay, as the module's new entries do.
class CreatePostReplace {
 public:
  explicit CreatePostReplace(std::string prefix);
  void Run(BarePost& post);

 private:
  std::string prefix_;
  std::string bytes_;
  uint64_t next_ = 0;
};

// A WAL table of 10,000 entry records keyed by hash, WITHOUT ROWID.
class EntryTable {
 public:
  enum class Sync { full, normal };
  explicit EntryTable(Sync sync, const std::string& name);
  ~EntryTable();
  EntryTable(const EntryTable&) = delete;
  EntryTable& operator=(const EntryTable&) = delete;

  void Upsert(const pendra::Hash& hash, const std::string& record);
  // Upserts the record of `hash` with bytes that differ from the last call's
  // (a counter written over its last eight), as every save changes a time
  // or a count: an upsert of identical bytes writes nothing.
  void UpsertChanged(const pendra::Hash& hash);
  // The record bytes, copied out as a caller would keep them.
  std::string Select(const pendra::Hash& hash);

 private:
  void Check(int result);
  void Exec(const char* sql);

  sqlite3* db_ = nullptr;
  sqlite3_stmt* upsert_ = nullptr;
  sqlite3_stmt* select_ = nullptr;
  std::string changing_;
  uint64_t changes_ = 0;
};

// The least an export does: see the file comment. The text equals the
// module's for stores whose strings are printable ASCII (the benchmarks'),
// which the benchmarks check.
std::wstring MinimalExport(const std::filesystem::path& folder);

// The JSON record of one entry file's bytes, appended as the module writes
// it (members in ascending order of their keys); false when the bytes are
// no entry record.
bool AppendRecordJson(const char* bytes, size_t size, std::string* text);

}  // namespace zel::bench
