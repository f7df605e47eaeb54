// The host's changes of an entry: enable, resolve, remove.
#include "framework/mi/log.h"
#include "framework/pendra/src/pendra/pendra_entry.h"
#include "framework/pendra/src/pendra/pendra_module.h"
#include "framework/utils/text.h"

namespace zel::pendra::detail {

// The log line comes before the entry is looked up, so a hash without an entry is logged too.
// ChangeEntry then returns null and no signal is sent.
void PendraModule::EnableFile(const Hash& hash) {
  mi::log_line(1, mi::kPendraChannel) << L"File enabled. Hash: " << to_hex(hash, false);
  const EntryPtr entry = ChangeEntry(hash, [](gpb::PendraEntry& record) { record.set_is_enabled(true); });
  if (entry) file_enabled(entry);
}

void PendraModule::ResolveFile(const Hash& hash, Classification classification) {
  mi::log_line(1, mi::kPendraChannel) << L"File resolved to " << static_cast<int32_t>(classification)
                                      << L". Hash: " << to_hex(hash, false);
  // Any value is stored as given; the entry file keeps only 0 to 3.
  const EntryPtr entry = ChangeEntry(
      hash, [classification](gpb::PendraEntry& record) { record.set_classification(classification); });
  // The signal carries the value passed in, not the one read back: 7 is signalled as 7 although
  // the saved entry then reads as Unclassified.
  if (entry) file_resolved(entry, classification);
}

void PendraModule::RemoveFile(const Hash& hash) {
  mi::log_line(0, mi::kPendraChannel) << L"File removed from pendra. Hash: " << to_hex(hash, false);
  const std::wstring entry_file_path = EntryFilePath(hash);
  EntryPtr entry;
  {
    // Loading and dropping happen under one hold of the lock, so of two removals of the same hash
    // only the first finds the entry and signals.
    const EntryLocks::Guard lock = GetEntryLock(hash);
    entry = LoadEntry(entry_file_path);
    if (!entry) return;
    DropEntry(hash);
  }
  // Sent after the lock's scope has ended, so handlers do not run under it.
  file_removed(entry);
}

}  // namespace zel::pendra::detail
