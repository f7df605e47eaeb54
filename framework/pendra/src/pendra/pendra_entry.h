// PendraEntry: the module's record of one captured file, its accessors, its
// JSON record and its entry file.
//
// All data lives in the one protobuf record held by value; the module core
// reads and changes it through record(). Entries exist only as shared
// objects made by Create or CreateEmpty and are never copied. An entry has no
// lock: the module changes an object only while no other thread holds it
// (under the entry's lock), and after it was handed out any number of threads
// may read it at once.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <json/value.h>

#include "framework/mi/module.h"
#include "framework/utils/platform/env.h"
#include "generated/quarantineentry.pb.h"
#include "zel/pendra/pendra_entry.h"

namespace zel::pendra {

class PendraEntry : public mi::Exportable<PendraEntryIfc> {
  // Keeps construction to the factories while std::make_shared can still
  // reach the constructor.
  struct Passkey {
    explicit Passkey() = default;
  };

 public:
  // A new capture: `hash`, `file_size` unless 0, `signer` (UTF-8) unless
  // empty, creation_time now and inserted_count 0; nothing else.
  static std::shared_ptr<PendraEntry> Create(const Hash& hash, uint64_t file_size,
                                             const std::wstring& signer);
  // Every field absent.
  static std::shared_ptr<PendraEntry> CreateEmpty();

  explicit PendraEntry(Passkey) {}
  PendraEntry(const PendraEntry&) = delete;
  PendraEntry& operator=(const PendraEntry&) = delete;

  // PendraEntryIfc.
  Hash GetHash() const override;
  std::vector<std::wstring> GetFilePaths() const override;
  Classification GetClassification() const override;
  bool IsEnabled() const override;
  int32_t GetInsertedCount() const override;
  bool IsOnServer() const override;
  bool ShouldSubmit() const override;
  int64_t GetCreationTime() const override;
  int64_t GetSubmitTime() const override;
  int64_t GetExpectedEndTime() const override;
  int64_t GetLastStatusCheckTime() const override;
  // The whole stored size (a negative stored value reads as its 64-bit
  // two's complement); 0 when absent.
  uint64_t GetFileSize() const override;
  std::wstring GetSigner() const override;
  uint32_t GetUsualAnalysisDuration() const override;
  std::wstring ToJson() const override;
  void ParseJson(const std::wstring& json) override;

  // The record itself, for the module core.
  gpb::PendraEntry& record() { return record_; }
  const gpb::PendraEntry& record() const { return record_; }

  // True when a stored path equals `path` (UTF-8) ignoring case, under the
  // process's current global locale.
  bool HasFilePath(const std::string& path) const;
  // Appends `path` (UTF-8); duplicates are the caller's business.
  void AddFilePath(const std::string& path);
  // Unclassified and never checked, or last checked more than 60 s ago.
  bool NeedsStatusCheck() const;

  // The JSON record: "hash" and "file_paths" always, every other field of
  // the record (but is_enabled) when present.
  Json::Value ToJsonValue() const;
  // Appends the compact text of ToJsonValue (without the writer's final
  // line break) to `text`: the same bytes, written straight from the
  // record instead of through a tree of values.
  void AppendJson(std::string* text) const;
  // Replaces the whole content with the JSON record `value`. Throws
  // exceptions::error (-1) on the first member that fails its check, with
  // the members before it already set.
  void FromJsonValue(const Json::Value& value);

  // Replaces the content with the record in the entry file at `path`.
  // Throws exceptions::error: the read error of get_file_content, the Empty
  // error with the last error code, or the not-valid error (-1).
  void LoadFromFile(const std::wstring& path);
  // LoadFromFile for a path that may name no entry file: false, with the
  // content unchanged, when the path does not exist or names a folder.
  bool LoadFromFileIfPresent(const std::wstring& path);
  // LoadFromFileIfPresent of `path`, the file `name` of the folder that
  // `folder` holds open (utils::open_folder), read into `buffer`, whose
  // storage a caller that loads many entries reuses.
  bool LoadFromFileIn(platform::FolderHandle folder, const std::wstring& name, const std::wstring& path,
                      std::vector<uint8_t>* buffer);
  // Makes the file at `path` hold the record, replacing it in one step
  // through a temporary file in the hidden staging folder beside it, so a
  // failed save leaves the previous file as it was. Throws
  // exceptions::error with the last error code.
  void SaveToFile(const std::wstring& path) const;
  // Deletes the entry file at `path` through the same staging folder, so
  // that its name is free at once even while a reader without the entry
  // lock (the export) still has the file open. False when there was no file
  // (or a folder) at `path`.
  static bool DeleteEntryFile(const std::wstring& path);
  // The lock file with which the processes that share the entry folder
  // `folder` lock their changes of its entries: in its staging folder, out
  // of every listing of the entries.
  static std::wstring LockFilePath(const std::wstring& folder);

 private:
  // LoadFromFile's check and parse of the bytes read from `path`.
  void LoadFromContent(const std::wstring& path, const std::vector<uint8_t>& content);

  gpb::PendraEntry record_;
};

// The folder that holds the temporary files of saves into `folder`.
inline constexpr wchar_t kStagingFolderName[] = L".staging";
// The lock file in the staging folder; no staged file has this name.
inline constexpr wchar_t kLockFileName[] = L"entries.lock";

}  // namespace zel::pendra
