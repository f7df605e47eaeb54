// A process-wide pool of libcurl easy handles. Each easy handle keeps the
// connections it opened in its own cache, so handing the same few handles
// out again keeps connections to the back end alive across transactions and
// clients.
//
// Thread-safe: a lease gives one thread sole use of a handle until the lease
// ends; the pool's lists are guarded by a mutex held only while a handle is
// taken or returned.
#pragma once

#include <curl/curl.h>

#include <cstddef>
#include <mutex>

namespace zel::pkt2 {

class EasyHandlePool {
 public:
  // Initialises libcurl once per process.
  EasyHandlePool();
  ~EasyHandlePool();
  EasyHandlePool(const EasyHandlePool&) = delete;
  EasyHandlePool& operator=(const EasyHandlePool&) = delete;

  // Sole use of one handle, returned to the pool when the lease ends. The
  // handle's options are those of the previous user: reset them first.
  class Lease {
   public:
    Lease(EasyHandlePool& pool, CURL* handle) : pool_(pool), handle_(handle) {}
    ~Lease() { pool_.Return(handle_); }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;

    CURL* get() const { return handle_; }

   private:
    EasyHandlePool& pool_;
    CURL* handle_;
  };

  // The most recently returned handle (its connection is the likeliest to
  // be alive still), or a new one. Throws std::bad_alloc when libcurl
  // cannot make one.
  Lease Acquire();

  // Closes the idle handles, and from then on every handle as it comes
  // back: for a pool that is never destroyed, when its library is unloaded
  // or the process exits. Acquire still works afterwards.
  void CloseIdle();

 private:
  void Return(CURL* handle);

  // Idle handles kept beyond this are closed: a burst of parallel
  // transactions should not leave its connections open for good.
  static constexpr size_t kMaxIdle = 8;

  std::mutex mutex_;
  // In place rather than on the heap: a pool that outlives its library's
  // unload leaves nothing allocated behind.
  CURL* idle_[kMaxIdle] = {};
  size_t idle_count_ = 0;
  bool closing_ = false;
};

}  // namespace zel::pkt2
