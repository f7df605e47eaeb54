// Lifetime objects: process-wide objects created on first use and destroyed
// at unload in a fixed order, highest priority first (among equal priorities
// the one registered last first), whatever order they were created in.
//
// lifetime_object<T>::get() may be called from any thread: exactly one thread
// creates the object, the others wait for it. Registration is lock-free.
// Each program and shared library destroys the objects that its own code
// asked for, on the thread that unloads it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "framework/utils/platform/exit_handler.h"

namespace zel::lifetime {
namespace impl {

class lifetime_tracker {
 public:
  explicit lifetime_tracker(uint32_t priority) : priority(priority) {}
  virtual ~lifetime_tracker() = default;

  const uint32_t priority;
  lifetime_tracker* next = nullptr;
};

// The trackers of one binary (program or shared library). Constant-
// initialised and trivially destructible, so they stay usable in exit
// handlers that run after static destructors.
struct binary_trackers {
  // Schedules one shutdown step of these trackers with the binary's own exit
  // handlers.
  bool (*const register_shutdown_step)();
  std::atomic<lifetime_tracker*> head{nullptr};
  std::atomic<bool> shutdown_running{false};
  std::atomic<uint32_t> extra_trackers{0};
};

class registry {
 public:
  // Adds a tracker and schedules one shutdown step for it (or, while the
  // shutdown runs, adds it to the current one).
  static void register_tracker(binary_trackers& binary, lifetime_tracker* tracker);
  // One shutdown step: destroys the binary's remaining tracker with the
  // highest priority, and as many more as were registered during the
  // shutdown.
  static void shutdown_step(binary_trackers& binary);
  // Runs shutdown steps until no tracker is left (tests).
  static void shutdown_all(binary_trackers& binary);
};

// Each binary destroys its own lifetime objects when it is unloaded: the
// code that destroys them is the binary's, and a library unloaded before
// the process ends takes that code with it.
ZEL_THIS_BINARY_ONLY inline bool register_this_binary_shutdown_step();
ZEL_THIS_BINARY_ONLY inline binary_trackers this_binary{&register_this_binary_shutdown_step};
ZEL_THIS_BINARY_ONLY inline void this_binary_shutdown_step() { registry::shutdown_step(this_binary); }
ZEL_THIS_BINARY_ONLY inline bool register_this_binary_shutdown_step() {
  return platform::RegisterExitHandler(&this_binary_shutdown_step);
}

// Creation state shared by the holder and its waiters.
struct creation_event;

// The process-wide record of one lifetime object.
struct holder {
  std::atomic<void*> object{nullptr};
  std::atomic<creation_event*> event{nullptr};
  std::atomic<void*> fast_path{nullptr};
  // Set when the tracker is destroyed: from then on every get throws, also
  // for an object whose creation never succeeded.
  std::atomic<bool> destroyed{false};
};

// Returns the object of `h`, creating it on the first call: the creating
// thread registers a tracker of `priority` for `h` with `binary` (once per
// holder), then
// calls `create`; the tracker later calls `destroy` on the object. Throws
// std::logic_error "zel::lifetime::impl::lifetime_object::get_object_ptr:
// Object was already destroyed." once the tracker was destroyed. If `create`
// throws, the exception reaches the creating caller and the holder stays
// empty; a thread that was waiting for that creation, and every later get
// before the shutdown, tries the creation again itself.
void* get_object_ptr(holder& h, binary_trackers& binary, uint32_t priority, void* (*create)(),
                     void (*destroy)(void*));

}  // namespace impl

// A lifetime object of type T (default-constructible) and priority P.
template <class T, uint32_t Priority>
class lifetime_object {
 public:
  static T& get() {
    return *static_cast<T*>(impl::get_object_ptr(holder_, impl::this_binary, Priority, &create, &destroy));
  }

 private:
  static void* create() { return new T(); }
  static void destroy(void* object) { delete static_cast<T*>(object); }
  static inline impl::holder holder_;
};

}  // namespace zel::lifetime
