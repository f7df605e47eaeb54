// A lock between processes on one slot of a shared lock file.
//
// Every slot is one byte of the file, locked by the platform's byte-range
// lock, which the kernel gives up when its holder dies: a killed process
// never blocks the others. Any 62-bit key names a slot, so one small file
// serves any number of keys and nothing piles up. Each hold opens the file
// anew, so holds exclude each other between the threads of one process too;
// a thread must not wait for a slot it holds. A lock_file_slot object
// belongs to one thread at a time; the function may be called from any.
#pragma once

#include <cstdint>
#include <string>

#include "framework/utils/unique_file.h"

namespace zel::utils {

class lock_file_slot {
 public:
  // Keys are taken modulo 2^62: every slot then lies where both platforms
  // can lock it.
  static constexpr uint64_t kKeyMask = (uint64_t{1} << 62) - 1;

  lock_file_slot() = default;
  ~lock_file_slot() { unlock(); }
  lock_file_slot(lock_file_slot&& other) noexcept;
  lock_file_slot& operator=(lock_file_slot&& other) noexcept;
  lock_file_slot(const lock_file_slot&) = delete;
  lock_file_slot& operator=(const lock_file_slot&) = delete;

  // Opens the lock file `path` (made, with its folders, when missing) and
  // waits until no one else holds the slot of `key`. Not held, with the
  // last error set, when the file cannot be opened or locked.
  static lock_file_slot lock(const std::wstring& path, uint64_t key);

  bool held() const { return file_.valid(); }
  // Gives the slot up now; a no-op when it is not held.
  void unlock();

 private:
  unique_file file_;
  uint64_t offset_ = 0;
};

}  // namespace zel::utils
