#include "framework/pendra/src/pendra/pendra_module.h"

#include <new>

#include "framework/backend/src/vesk/vesk_client_module.h"
#include "framework/mi/log.h"
#include "framework/pendra/src/pendra/module_version.h"
#include "framework/pendra/src/pendra/pendra_entry.h"
#include "framework/pendra/src/pendra/settings.h"
#include "framework/utils/open_folder.h"
#include "framework/utils/paths.h"
#include "framework/utils/platform/clock.h"
#include "framework/utils/staged_files.h"
#include "framework/utils/text.h"
#include "framework/utils/threading/lazy_module.h"

namespace zel::pendra::detail {

namespace {

constexpr char kProductIdentity[] = "qmx/ombrelix";

// A save or a request file takes milliseconds to seconds; a staged file an
// hour old belongs to no operation under way.
constexpr int64_t kStaleStagedFileAge = int64_t{3600} * 10000000;

// A host that runs for days clears the leftovers of its own failed saves
// (and of other processes') this often, from its push sweeps: a listing of
// two small folders every ten minutes is nothing beside a sweep's requests.
constexpr int64_t kStagingCleanupInterval = int64_t{600} * 10000000;

}  // namespace

// Saves, removals and request files under way when a process ended, or
// whose own clean-up failed, leave their staged files behind. Nothing here
// may keep the module from starting or a sweep from running.
void PendraModule::RemoveStaleStagedFiles(const char* operation, bool when_due) {
  const int64_t now = platform::SystemTime();
  int64_t last = last_staging_cleanup_.load();
  do {
    const int64_t since = now - last;
    if (when_due && since >= 0 && since < kStagingCleanupInterval) return;
    // Of sweeps on several threads, the one that moves the time does it.
  } while (!last_staging_cleanup_.compare_exchange_weak(last, now));
  try {
    utils::remove_stale_staged_files(PendraStagingFolderPath(), kStaleStagedFileAge);
    utils::remove_stale_staged_files(SubmitStagingFolderPath(), kStaleStagedFileAge);
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& e) {
    mi::log_exception(mi::kExceptionLevel, mi::kPendraChannel, e, operation);
  }
}

PendraModule::PendraModule() : backend_(std::make_shared<const Backend>()) {}

PendraModule::~PendraModule() = default;

void PendraModule::Initialize(const std::wstring& id1, const std::wstring& id2, const std::wstring& id3) {
  RemoveStaleStagedFiles("zel::pendra::detail::PendraModule::Initialize", false);
  std::string client_identity = to_narrow(id3);
  // The identity counts as set even when the client cannot be made; the
  // previous client then stays in use.
  const std::shared_ptr<const Backend> previous = std::atomic_load(&backend_);
  std::atomic_store(&backend_, std::make_shared<const Backend>(Backend{previous->vesk_client, client_identity}));

  threading::lazy_module<vesk::IVeskClientModule> client_module(&vesk::AcquireVeskClientModule);
  const std::wstring version = ModuleVersionText();
  std::shared_ptr<vesk::IVeskClient> client = client_module.get()->CreateClient(
      to_narrow(id1), to_narrow(id2), kProductIdentity, to_narrow(version, ansi), client_identity);
  std::atomic_store(&backend_, std::make_shared<const Backend>(Backend{std::move(client), std::move(client_identity)}));
}

// The entry file is opened by name in the folder held open.
EntryRef PendraModule::FindEntry(const Hash& hash) {
  const std::shared_ptr<const utils::open_folder> folder = KnownPendraFolder();
  const std::wstring name = to_hex(hash, true);
  const std::wstring path = utils::join_path(folder->path(), name);
  // A reader needs no lock of other processes: a save replaces the file whole.
  const EntryLocks::Guard lock = entry_locks.Lock(hash);
  EntryPtr entry = PendraEntry::CreateEmpty();
  std::vector<uint8_t> buffer;
  if (!entry->LoadFromFileIn(folder->handle(), name, path, &buffer)) return nullptr;
  return entry;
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

// The lock file's folder is made by the first lock; the path of the entry
// of an empty hash is the entry folder itself, so the lock file is found
// from the folder, not from that path.
EntryLocks::Guard PendraModule::GetEntryLock(const Hash& hash) {
  return entry_locks.LockForChange(hash, PendraEntry::LockFilePath(KnownPendraFolderPath()));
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
  const EntryLocks::Guard lock = GetEntryLock(hash);
  EntryPtr entry = LoadEntry(entry_file_path);
  if (!entry) return nullptr;
  change(entry->record());
  entry->SaveToFile(entry_file_path);
  return entry;
}

void PendraModule::DropEntry(const Hash& hash) { PendraEntry::DeleteEntryFile(EntryFilePath(hash)); }

}  // namespace zel::pendra::detail
