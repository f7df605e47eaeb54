// zel::threading::lazy_module<I>: a shared reference to an outside or
// process-wide module, acquired on first get through the factory it was made
// for, under a mutex. A factory that throws leaves the reference empty and
// the next get tries again. Safe to get from any thread.
#pragma once

#include <atomic>
#include <memory>

#include <boost/thread/mutex.hpp>

namespace zel::threading {

template <class I>
class lazy_module {
 public:
  using factory_type = std::shared_ptr<I> (*)();

  explicit lazy_module(factory_type factory) : factory_(factory) {}
  lazy_module(const lazy_module&) = delete;
  lazy_module& operator=(const lazy_module&) = delete;

  std::shared_ptr<I> get() {
    if (acquired_.load(std::memory_order_acquire)) return module_;
    boost::mutex::scoped_lock lock(mutex_);
    if (!module_) {
      module_ = factory_();
      acquired_.store(module_ != nullptr, std::memory_order_release);
    }
    return module_;
  }

 private:
  std::shared_ptr<I> module_;
  boost::mutex mutex_;
  std::atomic<bool> acquired_{false};
  factory_type factory_;
};

}  // namespace zel::threading
