/*
 * Keeps idle libcurl handles as a stack: Acquire pops the newest or makes one, and the end of a
 * lease pushes it back through Return. libcurl itself is called outside the mutex, so a slow close
 * holds up no other thread.
 */
#include "easy_handle_pool.h"

#include <new>

namespace zel::pkt2 {
namespace {

// curl_global_cleanup is left to process exit: it is not thread-safe, and
// other code in the process may still use libcurl.
void InitialiseCurlOnce() {
  // A failed result is kept as well, so later pools throw too, without a second try.
  static const CURLcode result = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (result != CURLE_OK) throw std::bad_alloc();
}

}  // namespace

EasyHandlePool::EasyHandlePool() { InitialiseCurlOnce(); }

EasyHandlePool::~EasyHandlePool() { CloseIdle(); }

EasyHandlePool::Lease EasyHandlePool::Acquire() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (idle_count_ > 0) return Lease(*this, idle_[--idle_count_]);
  }
  CURL* handle = curl_easy_init();
  if (handle == nullptr) throw std::bad_alloc();
  return Lease(*this, handle);
}

void EasyHandlePool::CloseIdle() {
  CURL* closing[kMaxIdle];
  size_t count;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closing_ = true;
    count = idle_count_;
    for (size_t i = 0; i < count; ++i) closing[i] = idle_[i];
    idle_count_ = 0;
  }
  for (size_t i = 0; i < count; ++i) curl_easy_cleanup(closing[i]);
}

void EasyHandlePool::Return(CURL* handle) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // closing_ is never cleared, so handles still on lease during CloseIdle end here.
    if (!closing_ && idle_count_ < kMaxIdle) {
      idle_[idle_count_++] = handle;
      return;
    }
  }
  curl_easy_cleanup(handle);
}

}  // namespace zel::pkt2
