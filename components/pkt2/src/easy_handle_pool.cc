#include "easy_handle_pool.h"

#include <new>

namespace zel::pkt2 {
namespace {

// curl_global_cleanup is left to process exit: it is not thread-safe, and
// other code in the process may still use libcurl.
void InitialiseCurlOnce() {
  static const CURLcode result = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (result != CURLE_OK) throw std::bad_alloc();
}

}  // namespace

// The room for idle handles is reserved up front so that returning a handle
// from a lease's destructor never allocates.
EasyHandlePool::EasyHandlePool() {
  InitialiseCurlOnce();
  idle_.reserve(kMaxIdle);
}

EasyHandlePool::~EasyHandlePool() {
  for (CURL* handle : idle_) curl_easy_cleanup(handle);
}

EasyHandlePool::Lease EasyHandlePool::Acquire() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!idle_.empty()) {
      CURL* handle = idle_.back();
      idle_.pop_back();
      return Lease(*this, handle);
    }
  }
  CURL* handle = curl_easy_init();
  if (handle == nullptr) throw std::bad_alloc();
  return Lease(*this, handle);
}

void EasyHandlePool::Return(CURL* handle) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (idle_.size() < kMaxIdle) {
      idle_.push_back(handle);
      return;
    }
  }
  curl_easy_cleanup(handle);
}

}  // namespace zel::pkt2
