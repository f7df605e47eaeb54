#include "framework/pendra/src/pendra/entry_locks.h"

#include "framework/mi/log.h"
#include "framework/utils/platform/last_error.h"
#include "framework/utils/text.h"

namespace zel::pendra::detail {

EntryLocks::Guard::~Guard() {
  if (locks_ != nullptr) locks_->Leave(element_, across_);
}

EntryLocks::Guard EntryLocks::Lock(const Hash& hash) { return Enter(hash, nullptr); }

EntryLocks::Guard EntryLocks::LockForChange(const Hash& hash, const std::wstring& lock_file) {
  return Enter(hash, &lock_file);
}

size_t EntryLocks::size() {
  threading::critical_section::guard guard(locks_guard);
  return entry_locks.size();
}

// FNV-1a, then the finaliser of splitmix64, so that hashes that differ in
// any byte spread over the whole key range. Fixed here, never a library's
// hash: every process on the store must compute the same key.
uint64_t EntryLocks::SlotKey(const Hash& hash) {
  uint64_t key = 0xcbf29ce484222325u;
  for (const uint8_t byte : hash) key = (key ^ byte) * 0x100000001b3u;
  key = (key ^ (key >> 30)) * 0xbf58476d1ce4e5b9u;
  key = (key ^ (key >> 27)) * 0x94d049bb133111ebu;
  return key ^ (key >> 31);
}

EntryLocks::Guard EntryLocks::Enter(const Hash& hash, const std::wstring* lock_file) {
  Map::iterator element;
  {
    threading::critical_section::guard guard(locks_guard);
    element = entry_locks.try_emplace(hash).first;
    ++element->second.users;
  }
  // From here on the element stays: it is erased only when its last user leaves.
  Guard held(this, element, false);
  element->second.section.enter();
  if (lock_file == nullptr) return held;

  Element& entry = element->second;
  if (entry.changes == 0) {
    entry.slot = utils::lock_file_slot::lock(*lock_file, SlotKey(hash));
    if (!entry.slot.held()) {
      const uint32_t code = platform::LastError();
      mi::log_line(3, mi::kPendraChannel) << L"Cannot lock " << *lock_file << L" (error " << code
                                          << L"); the change goes on without other processes' lock. Hash: "
                                          << to_hex(hash, false);
    }
  }
  ++entry.changes;
  held.across_ = true;
  return held;
}

void EntryLocks::Leave(Map::iterator element, bool across) {
  Element& entry = element->second;
  if (across && --entry.changes == 0) entry.slot.unlock();
  entry.section.leave();
  threading::critical_section::guard guard(locks_guard);
  if (--entry.users == 0) entry_locks.erase(element);
}

}  // namespace zel::pendra::detail
