// Lifetime objects: process-wide objects created on first use and destroyed
// at unload in a fixed order, highest priority first (among equal priorities
// the one registered last first), whatever order they were created in.
//
// lifetime_object<T>::get() may be called from any thread: exactly one thread
// creates the object, the others wait for it. Registration is lock-free. The
// shutdown runs on the thread that unloads the library.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

namespace zel::lifetime {
namespace impl {

class lifetime_tracker {
 public:
  explicit lifetime_tracker(uint32_t priority) : priority(priority) {}
  virtual ~lifetime_tracker() = default;

  const uint32_t priority;
  lifetime_tracker* next = nullptr;
};

// The process-wide registry of trackers.
class registry {
 public:
  // Adds a tracker and schedules one shutdown step for it with the process's
  // exit handlers (or, while the shutdown runs, adds it to the current one).
  static void register_tracker(lifetime_tracker* tracker);
  // One shutdown step: destroys the remaining tracker with the highest
  // priority, and as many more as were registered during the shutdown.
  static void shutdown_step();
  // Runs shutdown steps until no tracker is left (tests).
  static void shutdown_all();
};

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
// thread registers a tracker of `priority` for `h` (once per holder), then
// calls `create`; the tracker later calls `destroy` on the object. Throws
// std::logic_error "zel::lifetime::impl::lifetime_object::get_object_ptr:
// Object was already destroyed." once the tracker was destroyed. If `create`
// throws, the exception reaches the creating caller and the holder stays
// empty; a thread that was waiting for that creation, and every later get
// before the shutdown, tries the creation again itself.
void* get_object_ptr(holder& h, uint32_t priority, void* (*create)(), void (*destroy)(void*));

}  // namespace impl

// A lifetime object of type T (default-constructible) and priority P.
template <class T, uint32_t Priority>
class lifetime_object {
 public:
  static T& get() {
    return *static_cast<T*>(impl::get_object_ptr(holder_, Priority, &create, &destroy));
  }

 private:
  static void* create() { return new T(); }
  static void destroy(void* object) { delete static_cast<T*>(object); }
  static inline impl::holder holder_;
};

}  // namespace zel::lifetime
