// The moves of a child process, the same on every platform; starting,
// waiting and killing are each platform's own.
#include "framework/utils/platform/child_process.h"

#include <utility>

namespace zel::platform {

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : id_(std::exchange(other.id_, 0)), reaped_(other.reaped_), exit_(other.exit_) {}

// The process held before is handed to a temporary, whose destructor ends it.
ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    ChildProcess old(std::move(*this));
    id_ = std::exchange(other.id_, 0);
    reaped_ = other.reaped_;
    exit_ = other.exit_;
  }
  return *this;
}

}  // namespace zel::platform
