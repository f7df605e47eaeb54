#include "framework/utils/lock_file.h"

#include <utility>

#include "framework/utils/folder_chain.h"
#include "framework/utils/platform/last_error.h"

namespace zel::utils {

lock_file_slot::lock_file_slot(lock_file_slot&& other) noexcept
    : file_(std::move(other.file_)), offset_(other.offset_) {}

lock_file_slot& lock_file_slot::operator=(lock_file_slot&& other) noexcept {
  if (this != &other) {
    unlock();
    file_ = std::move(other.file_);
    offset_ = other.offset_;
  }
  return *this;
}

lock_file_slot lock_file_slot::lock(const std::wstring& path, uint64_t key) {
  // Opened for writing (a write lock needs it), sharing everything, so no
  // share lock of the file itself is taken. The file is there on all but
  // the first lock; its folders are made only when the open fails for them.
  const auto open = [&path](uint32_t disposition) {
    return unique_file::open(path, platform::kGenericRead | platform::kGenericWrite,
                             platform::kShareRead | platform::kShareWrite | platform::kShareDelete, disposition,
                             platform::kAttributeNormal);
  };
  lock_file_slot slot;
  slot.file_ = open(platform::kOpenExisting);
  if (!slot.file_) {
    const uint32_t error = platform::LastError();
    const size_t folder_end = path.find_last_of(L"\\/");
    if (error == platform::kErrorPathNotFound && folder_end != std::wstring::npos) {
      create_folder_chain(path.substr(0, folder_end));
    }
    if (error == platform::kErrorFileNotFound || error == platform::kErrorPathNotFound) {
      slot.file_ = open(platform::kOpenAlways);
    }
    if (!slot.file_) return slot;
  }
  slot.offset_ = key & kKeyMask;
  if (!slot.file_.env()->LockRange(slot.file_.get(), slot.offset_)) slot.file_.reset();
  return slot;
}

void lock_file_slot::unlock() {
  if (!file_) return;
  // Closing alone would end the lock too, but not while a child forked in
  // the meantime still holds a copy of the descriptor.
  file_.env()->UnlockRange(file_.get(), offset_);
  file_.reset();
}

}  // namespace zel::utils
