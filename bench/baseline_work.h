// The baselines' work: honest minimal implementations of what the module's
// operations cannot avoid, for the benchmarks that measure them alone and
// for those that measure them side by side with an operation.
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
//   export     the listing of a folder, each file read whole, and a JSON
//              value written with JsonCpp's compact writer
//
// Objects belong to one thread.
#pragma once

#include <json/value.h>
#include <json/writer.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "zel/pendra/pendra_entry.h"

typedef void CURL;
struct curl_slist;
struct sqlite3;
struct sqlite3_stmt;

namespace zel::bench {

// Beside the entry files of the default store: same file system, same kind
// of folder.
std::filesystem::path BaselineFolder();

void WriteWhole(const std::string& path, const std::string& bytes);
size_t ReadWhole(const std::string& path, char* buffer, size_t capacity);
void ReplaceWhole(const std::string& path, const std::string& temporary, const std::string& bytes);
void ReplaceWholeDurably(const std::string& path, const std::string& temporary, const std::string& bytes);

// One entry file's worth of bytes in the baseline folder.
struct RecordFile {
  explicit RecordFile(const std::string& name, uint64_t index = 0);
  std::string bytes;
  std::string path;
  std::string temporary;

  // Read whole, then replaced durably: what a repeat capture must do.
  void ReadReplace() const;
};

// A kept-alive easy handle posting the module's own request bytes.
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
// does (and a first capture: write, read, POST).
void ReadPostReplace(const RecordFile& file, BarePost& post);

// A WAL table of 10,000 entry records keyed by hash.
class EntryTable {
 public:
  EntryTable();
  ~EntryTable();
  EntryTable(const EntryTable&) = delete;
  EntryTable& operator=(const EntryTable&) = delete;

  void Upsert(const pendra::Hash& hash, const std::string& record);
  // The record bytes, copied out as a caller would keep them.
  std::string Select(const pendra::Hash& hash);

 private:
  void Check(int result);
  void Exec(const char* sql);

  sqlite3* db_ = nullptr;
  sqlite3_stmt* upsert_ = nullptr;
  sqlite3_stmt* select_ = nullptr;
};

// The export's unavoidable work on `folder`: list it, read every file whole,
// and write `entries` (the same JSON value the export writes) with JsonCpp.
class ExportWork {
 public:
  ExportWork(std::filesystem::path folder, Json::Value entries);
  // The text's length.
  size_t Run() const;

 private:
  std::filesystem::path folder_;
  Json::Value entries_;
  Json::StreamWriterBuilder builder_;
};

}  // namespace zel::bench
