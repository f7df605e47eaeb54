#include "framework/pendra/src/pendra/pendra_module.h"

#include "framework/backend/src/vesk/vesk_client_module.h"
#include "framework/mi/log.h"
#include "framework/pendra/src/pendra/pendra_entry.h"
#include "framework/pendra/src/pendra/settings.h"
#include "framework/utils/files.h"
#include "framework/utils/nt_path.h"
#include "framework/utils/text.h"
#include "framework/utils/threading/lazy_module.h"

namespace zel::pendra::detail {

namespace {

constexpr char kProductIdentity[] = "qmx/ombrelix";

// A save takes milliseconds; a staged file an hour old belongs to no
// operation under way.
constexpr int64_t kStaleStagedFileAge = int64_t{3600} * 10000000;

// Saves and removals under way when a process ended leave their staged
// files behind; each start of a host clears the old ones. Nothing here may
// keep the module from starting.
void RemoveStaleStagedFiles() {
  try {
    utils::remove_stale_staged_files(PendraStagingFolderPath(), kStaleStagedFileAge);
  } catch (const std::exception& e) {
    mi::log_exception(mi::kExceptionLevel, mi::kPendraChannel, e, "zel::pendra::detail::PendraModule::Initialize");
  }
}

}  // namespace

PendraModule::PendraModule() : backend_(std::make_shared<const Backend>()) {}

PendraModule::~PendraModule() {
  threading::critical_section::guard guard(locks_guard);
  entry_locks.clear();
}

void PendraModule::Initialize(const std::wstring& id1, const std::wstring& id2, const std::wstring& id3) {
  RemoveStaleStagedFiles();
  std::string client_identity = to_narrow(id3);
  // The identity counts as set even when the client cannot be made; the
  // previous client then stays in use.
  const std::shared_ptr<const Backend> previous = std::atomic_load(&backend_);
  std::atomic_store(&backend_, std::make_shared<const Backend>(Backend{previous->vesk_client, client_identity}));

  threading::lazy_module<vesk::IVeskClientModule> client_module(&vesk::AcquireVeskClientModule);
  const std::wstring version = utils::module_file_version_text();
  std::shared_ptr<vesk::IVeskClient> client = client_module.get()->CreateClient(
      to_narrow(id1), to_narrow(id2), kProductIdentity, to_narrow(version, ansi), client_identity);
  std::atomic_store(&backend_, std::make_shared<const Backend>(Backend{std::move(client), std::move(client_identity)}));
}

EntryRef PendraModule::FindEntry(const Hash& hash) {
  const std::wstring path = EntryFilePath(hash);
  const std::shared_ptr<threading::critical_section> lock = GetEntryLock(hash);
  threading::critical_section::guard guard(*lock);
  return LoadEntry(path);
}

EntryRef PendraModule::LookupEntry(const std::wstring&) { return nullptr; }

EntryRef PendraModule::EntryFromJson(const std::wstring& json) {
  EntryPtr entry = PendraEntry::CreateEmpty();
  entry->ParseJson(json);
  return entry;
}

bool PendraModule::IsAutoSandboxEnabled() { return detail::IsAutoSandboxEnabled(); }
bool PendraModule::IsIncidenceServerFlagSet() { return detail::IsIncidenceServerFlagSet(); }

Connection PendraModule::ConnectFileAdded(FileAddedCallback callback) {
  return file_added.Connect(std::move(callback));
}
Connection PendraModule::ConnectFileEnabled(FileEnabledCallback callback) {
  return file_enabled.Connect(std::move(callback));
}
Connection PendraModule::ConnectFileResolved(FileResolvedCallback callback) {
  return file_resolved.Connect(std::move(callback));
}
Connection PendraModule::ConnectFileRemoved(FileRemovedCallback callback) {
  return file_removed.Connect(std::move(callback));
}
Connection PendraModule::ConnectFileTimedOut(FileTimedOutCallback callback) {
  return file_timed_out.Connect(std::move(callback));
}

// ---- Entry access ---------------------------------------------------------

// Every entry operation builds this path; checking the folder on the disk
// each time would cost a stat per operation. Reads need no folder, and a
// save makes a removed one again.
std::wstring PendraModule::EntryFilePath(const Hash& hash) {
  return utils::join_path(KnownPendraFolderPath(), to_hex(hash, true));
}

std::shared_ptr<threading::critical_section> PendraModule::GetEntryLock(const Hash& hash) {
  threading::critical_section::guard guard(locks_guard);
  std::shared_ptr<threading::critical_section>& lock = entry_locks[hash];
  if (!lock) lock = std::make_shared<threading::critical_section>();
  return lock;
}

// Opened at once: a look at the path first would cost every load a stat;
// the path is looked at only when the open fails.
PendraModule::EntryPtr PendraModule::LoadEntry(const std::wstring& entry_file_path) {
  EntryPtr entry = PendraEntry::CreateEmpty();
  if (!entry->LoadFromFileIfPresent(entry_file_path)) return nullptr;
  return entry;
}

PendraModule::EntryPtr PendraModule::ChangeEntry(const Hash& hash,
                                                 const std::function<void(gpb::PendraEntry&)>& change) {
  const std::wstring entry_file_path = EntryFilePath(hash);
  const std::shared_ptr<threading::critical_section> lock = GetEntryLock(hash);
  threading::critical_section::guard guard(*lock);
  EntryPtr entry = LoadEntry(entry_file_path);
  if (!entry) return nullptr;
  change(entry->record());
  entry->SaveToFile(entry_file_path);
  return entry;
}

void PendraModule::DropEntry(const PendraEntry& entry, long own_references) {
  const Hash hash = entry.GetHash();
  PendraEntry::DeleteEntryFile(EntryFilePath(hash));
  threading::critical_section::guard guard(locks_guard);
  const auto element = entry_locks.find(hash);
  // A thread that already holds or waits for this lock must keep sharing it
  // with later arrivals, or two threads would work on the entry at once.
  // References are only copied under locks_guard, so the count cannot grow
  // behind our back.
  if (element != entry_locks.end() && element->second.use_count() <= 1 + own_references) {
    entry_locks.erase(element);
  }
}

}  // namespace zel::pendra::detail
