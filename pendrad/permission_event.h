// One execution waiting for the daemon's answer. Whatever happens to it, it
// is answered exactly once: by Answer, or else with the failure answer when
// it is destroyed (a full queue, a shutdown, a decision that threw).
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <utility>

#include "pendrad/platform/fanotify_group.h"
#include "pendrad/platform/open_file.h"

namespace pendrad {

class PermissionEvent {
 public:
  PermissionEvent() = default;
  // `failures`, when given, counts the answers given by the failure path.
  PermissionEvent(platform::FanotifyGroup* group, int fd, int32_t pid, bool failure_answer,
                  std::atomic<uint64_t>* failures = nullptr)
      : group_(group), fd_(fd), pid_(pid), failure_answer_(failure_answer), failures_(failures) {}
  PermissionEvent(PermissionEvent&& other) noexcept { *this = std::move(other); }
  PermissionEvent& operator=(PermissionEvent&& other) noexcept {
    if (this != &other) {
      AnswerFailure();
      group_ = other.group_;
      fd_ = std::exchange(other.fd_, -1);
      pid_ = other.pid_;
      failure_answer_ = other.failure_answer_;
      failures_ = other.failures_;
    }
    return *this;
  }
  PermissionEvent(const PermissionEvent&) = delete;
  PermissionEvent& operator=(const PermissionEvent&) = delete;
  ~PermissionEvent() { AnswerFailure(); }

  void Answer(bool allow) {
    if (fd_ >= 0) group_->Answer(std::exchange(fd_, -1), allow);
  }
  void AnswerFailure() {
    if (fd_ < 0) return;
    if (failures_) failures_->fetch_add(1, std::memory_order_relaxed);
    Answer(failure_answer_);
  }
  bool failure_answer() const { return failure_answer_; }

  bool pending() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  int32_t pid() const { return pid_; }

 private:
  platform::FanotifyGroup* group_ = nullptr;
  int fd_ = -1;
  int32_t pid_ = 0;
  bool failure_answer_ = true;
  std::atomic<uint64_t>* failures_ = nullptr;
};

// A file that was written or changed: its cached decisions go.
class ChangedFile {
 public:
  ChangedFile() = default;
  explicit ChangedFile(int fd) : fd_(fd) {}
  ChangedFile(ChangedFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  ChangedFile& operator=(ChangedFile&& other) noexcept {
    if (this != &other) {
      platform::FanotifyGroup::Release(fd_);
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~ChangedFile() { platform::FanotifyGroup::Release(fd_); }
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

// What the thread that reads events learnt of an execution's file before it
// handed the execution on, so that the worker neither asks again nor counts
// the lookup twice.
struct CacheLookup {
  bool done = false;  // false: the worker identifies the file itself
  platform::FileIdentity file;
  std::optional<bool> cached;  // only ever a denial or nothing when handed on
};

// What the thread that reads events hands to the decision workers.
struct Job {
  PermissionEvent execution;
  CacheLookup lookup;  // of the execution's file
};

}  // namespace pendrad
