// Per-thread cancellation: ThreadCancellations maps a thread identifier to
// the cancellation tokens registered for it; cancellation_check() throws
// canceled_exception when one of the calling thread's tokens is cancelled.
//
// The module registers no tokens itself; hosts and tests may. Safe from any
// thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <unordered_map>

#include "framework/utils/threading/critical_section.h"

namespace zel::threading {

// Thrown when the current thread's cancellation is observed. Deliberately not
// derived from std::exception, so handlers for that base let it pass.
struct canceled_exception {};

class cancellation_token {
 public:
  virtual ~cancellation_token() = default;
  virtual void cancel() = 0;
  virtual bool is_canceled() const = 0;
};

// A token that is cancelled once cancel() was called; for hosts and tests.
class simple_cancellation_token final : public cancellation_token {
 public:
  void cancel() override { canceled_.store(true, std::memory_order_release); }
  bool is_canceled() const override { return canceled_.load(std::memory_order_acquire); }

 private:
  std::atomic<bool> canceled_{false};
};

class ThreadCancellations {
 public:
  // The process-wide registry, a lifetime object of priority 200; throws
  // std::logic_error after it was destroyed at unload.
  static ThreadCancellations& instance();

  // True as soon as one of the thread's tokens, asked in registration
  // order, answers that it was cancelled; false for a thread without tokens.
  bool is_canceled(uint32_t thread_id);

  // Adds a token for a thread; the registry keeps it until removed.
  void add(uint32_t thread_id, std::shared_ptr<cancellation_token> token);
  // Removes one registration of `token` for the thread, if it has one.
  void remove(uint32_t thread_id, const std::shared_ptr<cancellation_token>& token);

  static constexpr uint32_t kPriority = 200;

 private:
  critical_section lock_;
  std::unordered_map<uint32_t, std::list<std::shared_ptr<cancellation_token>>> tokens_;
};

// Throws canceled_exception when the calling thread is cancelled.
void cancellation_check();

}  // namespace zel::threading
