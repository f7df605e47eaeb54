// IPendraModule: the host's interface to the pendra module, the one object
// per process that holds suspicious files until the back end gives a verdict.
//
// Get it with zel::pendra::detail::AcquirePendraModule() (or the plain-pointer
// AcquirePendraModuleRaw()). Every operation may be called from any thread
// and reports failures by throwing zel::exceptions::error or fatal (both
// derive from std::exception; what() gives the message). Signals run their
// callbacks synchronously on the thread that caused them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "zel/mi/event_connection.h"
#include "zel/mi/exportable.h"
#include "zel/pendra/classification.h"
#include "zel/pendra/export.h"
#include "zel/pendra/pendra_entry.h"

namespace zel::pendra {

using FileAddedCallback = std::function<void(const EntryRef& entry, const std::wstring& path)>;
using FileEnabledCallback = std::function<void(const EntryRef& entry)>;
using FileResolvedCallback = std::function<void(const EntryRef& entry, Classification classification)>;
using FileRemovedCallback = std::function<void(const EntryRef& entry)>;
using FileTimedOutCallback = std::function<void(const EntryRef& entry)>;
using Connection = std::unique_ptr<mi::IEventConnection>;

class IPendraModule : public virtual mi::IModule {
 public:
  // Creates the back-end client from the host's three identity strings; the
  // third is sent with every verdict request. May be called again.
  virtual void Initialize(const std::wstring& id1, const std::wstring& id2, const std::wstring& id3) = 0;
  // Records a capture of the file and checks it at once unless it was
  // checked within the last 60 seconds. Empty when the check removed it.
  virtual EntryRef AddFile(const Hash& hash, const std::wstring& path, uint64_t file_size,
                           const std::wstring& signer) = 0;
  // Stores the prepared submission and starts the submitter program.
  virtual void SendFileToServer(const Hash& hash, const uint8_t* data, uint32_t size) = 0;
  virtual void EnableFile(const Hash& hash) = 0;
  virtual void ResolveFile(const Hash& hash, Classification classification) = 0;
  virtual void RemoveFile(const Hash& hash) = 0;
  // Checks every entry in pendra. An entry whose check fails is logged and
  // passed over; a pendra folder that cannot be listed, and out of memory,
  // throw.
  virtual void OnPushNotification() = 0;
  // The stored entry without a check, or empty.
  virtual EntryRef FindEntry(const Hash& hash) = 0;
  // Reserved; always empty.
  virtual EntryRef LookupEntry(const std::wstring& unused) = 0;
  // The entry after one check, or empty.
  virtual EntryRef GetEntry(const Hash& hash) = 0;
  // A new free-standing entry from its JSON record; nothing is stored.
  virtual EntryRef EntryFromJson(const std::wstring& json) = 0;
  virtual bool IsAutoSandboxEnabled() = 0;
  virtual bool IsIncidenceServerFlagSet() = 0;
  // All entries as a JSON array, compact, ending with a line break. An entry
  // file that cannot be read or decoded is logged and left out (FindEntry of
  // its hash then throws why); a pendra folder that cannot be listed, and
  // out of memory, throw.
  virtual std::wstring WriteEntriesToJson() = 0;
  // Free-standing entries from a JSON array; nothing is stored.
  virtual std::vector<EntryRef> ReadEntriesFromJson(const std::wstring& json) = 0;

  virtual Connection ConnectFileAdded(FileAddedCallback callback) = 0;
  virtual Connection ConnectFileEnabled(FileEnabledCallback callback) = 0;
  virtual Connection ConnectFileResolved(FileResolvedCallback callback) = 0;
  virtual Connection ConnectFileRemoved(FileRemovedCallback callback) = 0;
  virtual Connection ConnectFileTimedOut(FileTimedOutCallback callback) = 0;
};

namespace detail {
// The module singleton; shares ownership with the library's globals.
PENDRA_API std::shared_ptr<IPendraModule> AcquirePendraModule();
}  // namespace detail

}  // namespace zel::pendra

// The same module as a plain pointer without a reference of its own; valid
// until the library is unloaded.
extern "C" PENDRA_API zel::pendra::IPendraModule* AcquirePendraModuleRaw();
