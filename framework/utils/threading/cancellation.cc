/*
 * Keeps a locked table from thread identifier to tokens and turns a cancelled token into an
 * exception on the thread that asks. Cancellation is cooperative: cancelling a token interrupts
 * nothing until its thread reaches cancellation_check.
 */
#include "framework/utils/threading/cancellation.h"

#include <algorithm>

#include "framework/utils/lifetime/lifetime_object.h"
#include "framework/utils/platform/thread.h"

namespace zel::threading {

ThreadCancellations& ThreadCancellations::instance() {
  return lifetime::lifetime_object<ThreadCancellations, kPriority>::get();
}

bool ThreadCancellations::is_canceled(uint32_t thread_id) {
  critical_section::guard guard(lock_);
  const auto found = tokens_.find(thread_id);
  if (found == tokens_.end()) return false;
  // The tokens are asked while lock_ is held, so an is_canceled that waits for another thread
  // using the registry would deadlock.
  return std::any_of(found->second.begin(), found->second.end(),
                     [](const std::shared_ptr<cancellation_token>& token) {
                       return token->is_canceled();
                     });
}

void ThreadCancellations::add(uint32_t thread_id, std::shared_ptr<cancellation_token> token) {
  critical_section::guard guard(lock_);
  tokens_[thread_id].push_back(std::move(token));
}

void ThreadCancellations::remove(uint32_t thread_id,
                                 const std::shared_ptr<cancellation_token>& token) {
  critical_section::guard guard(lock_);
  const auto found = tokens_.find(thread_id);
  if (found == tokens_.end()) return;
  auto& tokens = found->second;
  // Compares pointers and erases the first match only; a token added twice needs two removals.
  const auto position = std::find(tokens.begin(), tokens.end(), token);
  if (position != tokens.end()) tokens.erase(position);
  // An empty list would only slow the lookup of a thread without tokens.
  if (tokens.empty()) tokens_.erase(found);
}

void cancellation_check() {
  // The lock is already released when the exception is thrown.
  if (ThreadCancellations::instance().is_canceled(platform::CurrentThreadId())) {
    throw canceled_exception{};
  }
}

}  // namespace zel::threading
