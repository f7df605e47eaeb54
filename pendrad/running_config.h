// The configuration in force: read by every decision, replaced as a whole
// by a reload, so that a decision never sees half of one and half of the
// other. Safe from any thread; the lock is held only to copy a pointer.
#pragma once

#include <memory>
#include <mutex>
#include <utility>

#include "pendrad/config.h"

namespace pendrad {

class RunningConfig {
 public:
  explicit RunningConfig(Config config) : config_(std::make_shared<const Config>(std::move(config))) {}

  std::shared_ptr<const Config> get() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return config_;
  }

  void Set(Config config) {
    auto next = std::make_shared<const Config>(std::move(config));
    std::lock_guard<std::mutex> lock(mutex_);
    config_.swap(next);
  }

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<const Config> config_;
};

}  // namespace pendrad
