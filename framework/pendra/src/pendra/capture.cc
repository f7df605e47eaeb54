// AddFile: counting and recording captures of a file.
#include <limits>

#include "framework/mi/log.h"
#include "framework/pendra/src/pendra/pendra_entry.h"
#include "framework/pendra/src/pendra/pendra_module.h"
#include "framework/utils/text.h"

namespace zel::pendra::detail {

// Loading, counting, adding the path and saving happen under one lock, so concurrent captures of a
// hash lose no count. file_size and signer are used just when LoadEntry returns null.
EntryRef PendraModule::AddFile(const Hash& hash, const std::wstring& path, uint64_t file_size,
                               const std::wstring& signer) {
  mi::log_line(1, mi::kPendraChannel) << L"File added to pendra. Hash: " << to_hex(hash, false)
                                      << L", Path: " << path;
  const std::wstring entry_file_path = EntryFilePath(hash);
  const std::string utf8_path = to_narrow(path);

  EntryPtr entry;
  bool is_new_path;
  {
    const EntryLocks::Guard lock = GetEntryLock(hash);
    entry = LoadEntry(entry_file_path);
    if (!entry) entry = PendraEntry::Create(hash, file_size, signer);
    gpb::PendraEntry& record = entry->record();
    // The count saturates rather than wrapping to a negative number.
    if (record.inserted_count() < std::numeric_limits<int32_t>::max()) {
      record.set_inserted_count(record.inserted_count() + 1);
    }
    is_new_path = !entry->HasFilePath(utf8_path);
    if (is_new_path) entry->AddFilePath(utf8_path);
    entry->SaveToFile(entry_file_path);
  }

  // Fired after the save and outside this lock, so an exception from a subscriber leaves the
  // capture stored but skips the status check.
  if (is_new_path) file_added(entry, path);
  // UpdateEntry loads the file again under a new lock, so the result is null if the entry was
  // removed in between.
  if (entry->NeedsStatusCheck()) return UpdateEntry(hash, entry_file_path);
  return entry;
}

}  // namespace zel::pendra::detail
