// The locks that serialise all work on one entry: a re-entrant critical
// section per hash among the threads of this process, and for changes a slot
// of the store's lock file among the processes that share the store.
//
// The in-process lock is always taken first, so threads of one process wait
// for each other in memory and only one of them at a time waits for, and
// holds, the hash's slot. A thread that holds a hash's lock may lock it
// again (the signals fired under the lock may call back into the module).
// A hash has an element only while a thread holds or waits for its lock, so
// looking up hashes without entries leaves nothing behind. Safe from any
// thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "framework/utils/lock_file.h"
#include "framework/utils/threading/critical_section.h"
#include "zel/pendra/pendra_entry.h"

namespace zel::pendra::detail {

class EntryLocks {
 private:
  struct Element;
  using Map = std::map<Hash, Element>;

 public:
  // Holds one hash's lock until destroyed. Move-only; belongs to the thread
  // that took it.
  class Guard {
   public:
    Guard(Guard&& other) noexcept : locks_(other.locks_), element_(other.element_), across_(other.across_) {
      other.locks_ = nullptr;
    }
    Guard& operator=(Guard&&) = delete;
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard();

   private:
    friend class EntryLocks;
    Guard(EntryLocks* locks, Map::iterator element, bool across) : locks_(locks), element_(element), across_(across) {}

    EntryLocks* locks_;
    Map::iterator element_;
    bool across_;
  };

  EntryLocks() = default;
  EntryLocks(const EntryLocks&) = delete;
  EntryLocks& operator=(const EntryLocks&) = delete;

  // The hash's lock among this process's threads only: for readers, which
  // need no exclusion from other processes (saves replace a file whole).
  Guard Lock(const Hash& hash);
  // The hash's lock among threads and, through the lock file at
  // `lock_file`, among processes: for every load-change-save and delete.
  // When the lock file cannot be used (a read-only store, say) the change
  // goes on with the in-process lock alone, and a line is logged: its save
  // reports what is wrong with the store.
  Guard LockForChange(const Hash& hash, const std::wstring& lock_file);

  // The number of hashes whose lock is held or waited for.
  size_t size();

  // The slot of `hash` in the lock file: the same in every process.
  static uint64_t SlotKey(const Hash& hash);

 private:
  struct Element {
    threading::critical_section section;
    int users = 0;    // threads that hold or wait; guarded by locks_guard
    int changes = 0;  // the holder's entries for a change; the holder's alone
    utils::lock_file_slot slot;
  };

  Guard Enter(const Hash& hash, const std::wstring* lock_file);
  void Leave(Map::iterator element, bool across);

  threading::critical_section locks_guard;
  Map entry_locks;
};

}  // namespace zel::pendra::detail
