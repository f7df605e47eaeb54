// The fanotify group of the daemon: permission events for executions and
// close-write events for changed files on the watched mounts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pendrad::platform {

struct FanotifyEvent {
  int fd = -1;       // the file, opened read-only by the kernel; -1 for none
  int32_t pid = 0;   // the process that caused the event
  bool execution = false;  // a permission event: it needs an answer
  bool changed = false;    // the file was written or its attributes changed
};

class FanotifyGroup {
 public:
  // Throws std::runtime_error naming what is missing: "pendrad: fanotify
  // needs CAP_SYS_ADMIN: ..." without the capability.
  FanotifyGroup();
  ~FanotifyGroup();
  FanotifyGroup(const FanotifyGroup&) = delete;
  FanotifyGroup& operator=(const FanotifyGroup&) = delete;

  // Executions and changes on the mount (or the whole filesystem) holding
  // `path`. Throws std::runtime_error with the path and the reason; a kernel
  // without exec permission events is told as such.
  void Watch(const std::string& path, bool whole_filesystem);

  int descriptor() const { return fd_; }

  // Appends the events of one read, without waiting (none when none is
  // ready); false when the group failed (the reason in `error`).
  bool ReadReady(std::vector<FanotifyEvent>* events, std::string* error);

  // Answers a permission event and closes its descriptor. Safe from any
  // thread; never blocks on anything but the kernel taking the answer.
  void Answer(int event_fd, bool allow) noexcept;

  // Closes a descriptor of an event that needs no answer.
  static void Release(int event_fd) noexcept;

 private:
  int fd_ = -1;
};

}  // namespace pendrad::platform
