// zel::pendra::detail::PendraModule: the one module object of the process.
//
// It keeps no entry list in memory: the entry files in the pendra folder are
// the entries. Every operation loads its own entry object from the file under
// that entry's lock, changes and saves it, leaves the lock and only then tells
// the subscribers (file_timed_out alone fires under the lock). Safe to call
// from any thread; checks of different hashes run in parallel.
#pragma once

#include <atomic>
#include <functional>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "framework/mi/module.h"
#include "framework/mi/signal.h"
#include "framework/pendra/src/pendra/entry_locks.h"
#include "zel/pendra/pendra_module.h"

namespace zel::vesk {
class IVeskClient;
}

namespace zel::pendra {
class PendraEntry;
namespace gpb {
class PendraEntry;
}
}

namespace zel::pendra::detail {

class PendraModule : public mi::Module<IPendraModule> {
 public:
  PendraModule();
  ~PendraModule() override;

  void Initialize(const std::wstring& id1, const std::wstring& id2, const std::wstring& id3) override;
  EntryRef AddFile(const Hash& hash, const std::wstring& path, uint64_t file_size,
                   const std::wstring& signer) override;
  void SendFileToServer(const Hash& hash, const uint8_t* data, uint32_t size) override;
  void EnableFile(const Hash& hash) override;
  void ResolveFile(const Hash& hash, Classification classification) override;
  void RemoveFile(const Hash& hash) override;
  void OnPushNotification() override;
  EntryRef FindEntry(const Hash& hash) override;
  EntryRef LookupEntry(const std::wstring& unused) override;
  EntryRef GetEntry(const Hash& hash) override;
  EntryRef EntryFromJson(const std::wstring& json) override;
  bool IsAutoSandboxEnabled() override;
  bool IsIncidenceServerFlagSet() override;
  std::wstring WriteEntriesToJson() override;
  std::vector<EntryRef> ReadEntriesFromJson(const std::wstring& json) override;

  Connection ConnectFileAdded(FileAddedCallback callback) override;
  Connection ConnectFileEnabled(FileEnabledCallback callback) override;
  Connection ConnectFileResolved(FileResolvedCallback callback) override;
  Connection ConnectFileRemoved(FileRemovedCallback callback) override;
  Connection ConnectFileTimedOut(FileTimedOutCallback callback) override;

  // Starts the submitter program when request files wait in the submit
  // folder; the caller waits about one second for the delayed start.
  void LaunchSubmitter();
  int64_t last_submitter_launch() const { return last_submitter_launch_.load(); }

 private:
  enum class CheckOutcome { none = 0, resolved = 1, removed = 2 };
  using EntryPtr = std::shared_ptr<PendraEntry>;

  // The back-end client and the identity sent with every request, replaced
  // together by Initialize while checks on other threads may read them.
  struct Backend {
    std::shared_ptr<vesk::IVeskClient> vesk_client;
    std::string client_identity;
  };

  // Entry access rules shared by every entry operation.
  std::wstring EntryFilePath(const Hash& hash);
  // The hash's lock for a load-change-save or a delete of its entry file:
  // among this process's threads and among the processes that share the
  // store.
  EntryLocks::Guard GetEntryLock(const Hash& hash);
  static EntryPtr LoadEntry(const std::wstring& entry_file_path);
  // Loads the entry under its lock, applies `change` and saves it; empty
  // when there is no entry for the hash.
  EntryPtr ChangeEntry(const Hash& hash, const std::function<void(gpb::PendraEntry&)>& change);
  // Deletes the entry file of `hash`, the hash the caller named: a record
  // may hold another hash than its file's name says. Under the hash's lock;
  // the lock itself is forgotten when its last holder leaves.
  void DropEntry(const Hash& hash);

  // The check cycle.
  EntryPtr UpdateEntry(const Hash& hash, const std::wstring& entry_file_path);
  std::pair<EntryPtr, CheckOutcome> CheckEntry(const Hash& hash, const std::wstring& entry_file_path);
  // Asks the incident service, applies the answer and the time-out rule and
  // saves the entry (nothing when the exchange failed). True when the
  // analysis timed out: file_timed_out has then fired, after the save.
  bool QueryStatus(const EntryPtr& entry, const std::wstring& entry_file_path);
  // The outcome of a cycle whose entry timed out, as the entry file holds
  // it once the file_timed_out subscribers are done.
  std::pair<EntryPtr, CheckOutcome> AfterTimeOut(EntryPtr timed_out, const std::wstring& entry_file_path);

  static uint32_t StartSubmitter(const std::wstring& folder, const std::wstring& arguments);

  // Removes the staged files that interrupted saves and request files left
  // behind, logging a failure under `operation`. With `when_due`, only when
  // the last clean-up of this module is kStagingCleanupInterval old on the
  // module's clock (or the clock went back), so that frequent sweeps pay
  // for it seldom; without, always.
  void RemoveStaleStagedFiles(const char* operation, bool when_due);

  mi::Signal<void(const EntryRef&, const std::wstring&)> file_added;
  mi::Signal<void(const EntryRef&)> file_enabled;
  mi::Signal<void(const EntryRef&, Classification)> file_resolved;
  mi::Signal<void(const EntryRef&)> file_removed;
  mi::Signal<void(const EntryRef&)> file_timed_out;

  std::shared_ptr<const Backend> backend_;  // atomic_load / atomic_store only
  EntryLocks entry_locks;
  std::atomic<int64_t> last_submitter_launch_{0};
  std::atomic<int64_t> last_staging_cleanup_{0};
};

}  // namespace zel::pendra::detail
