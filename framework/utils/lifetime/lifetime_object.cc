#include "framework/utils/lifetime/lifetime_object.h"

#include <condition_variable>
#include <mutex>
#include <stdexcept>

namespace zel::lifetime::impl {

// A manual-reset event with one more state: `idle` means no creation is
// running and the object does not exist, so the next caller creates it.
// A failed creation returns the event to `idle`, which wakes the waiters and
// lets one of them try again; nobody waits for a creation that will never
// finish. The event lives until the holder's tracker is destroyed.
struct creation_event {
  enum class state { idle, creating, done };

  std::mutex mutex;
  std::condition_variable changed;
  state current = state::idle;
  // Written only by the thread in `creating`, handed on through `mutex`.
  bool tracker_registered = false;
};

namespace {

class destroyer final : public lifetime_tracker {
 public:
  destroyer(uint32_t priority, holder& h, void (*destroy)(void*))
      : lifetime_tracker(priority), holder_(h), destroy_(destroy) {}

  ~destroyer() override {
    // Before the event goes: a later get must not make a new event and
    // create the object again after its shutdown step.
    holder_.destroyed.store(true, std::memory_order_release);
    delete holder_.event.exchange(nullptr, std::memory_order_acq_rel);
    if (void* object = holder_.object.exchange(nullptr, std::memory_order_acq_rel)) {
      destroy_(object);
    }
  }

 private:
  holder& holder_;
  void (*destroy_)(void*);
};

// Unlinks the tracker with the highest priority. The list is newest first,
// so the first of equal priorities found is the one registered last. Only
// the shutdown thread unlinks; registrations only ever replace the head.
lifetime_tracker* take_highest(binary_trackers& binary) {
  for (;;) {
    lifetime_tracker* head = binary.head.load(std::memory_order_acquire);
    if (head == nullptr) return nullptr;
    lifetime_tracker* best = head;
    lifetime_tracker* best_prev = nullptr;
    for (lifetime_tracker *prev = head, *node = head->next; node != nullptr;
         prev = node, node = node->next) {
      if (node->priority > best->priority) {
        best = node;
        best_prev = prev;
      }
    }
    if (best_prev != nullptr) {
      best_prev->next = best->next;
      return best;
    }
    if (binary.head.compare_exchange_strong(head, best->next, std::memory_order_acq_rel,
                                       std::memory_order_acquire)) {
      return best;
    }
    // A tracker was registered meanwhile; it may have the higher priority.
  }
}

bool take_extra_tracker(binary_trackers& binary) {
  uint32_t extra = binary.extra_trackers.load(std::memory_order_acquire);
  do {
    if (extra == 0) return false;
  } while (!binary.extra_trackers.compare_exchange_weak(extra, extra - 1, std::memory_order_acq_rel,
                                                   std::memory_order_acquire));
  return true;
}

void set_state(creation_event& event, creation_event::state state) {
  {
    std::lock_guard<std::mutex> lock(event.mutex);
    event.current = state;
  }
  event.changed.notify_all();
}

// Returns once the object exists, or throws what its creation threw when
// this thread was the one to try it.
void wait_or_create(holder& h, binary_trackers& binary, creation_event& event, uint32_t priority,
                    void* (*create)(), void (*destroy)(void*)) {
  {
    std::unique_lock<std::mutex> lock(event.mutex);
    event.changed.wait(lock, [&] { return event.current != creation_event::state::creating; });
    if (event.current == creation_event::state::done) return;
    event.current = creation_event::state::creating;
  }

  void* object;
  try {
    if (!event.tracker_registered) {
      registry::register_tracker(binary, new destroyer(priority, h, destroy));
      event.tracker_registered = true;
    }
    object = create();
  } catch (...) {
    set_state(event, creation_event::state::idle);
    throw;
  }
  h.object.exchange(object, std::memory_order_acq_rel);
  set_state(event, creation_event::state::done);
  h.fast_path.store(object, std::memory_order_release);
}

}  // namespace

void registry::register_tracker(binary_trackers& binary, lifetime_tracker* tracker) {
  lifetime_tracker* head = binary.head.load(std::memory_order_relaxed);
  do {
    tracker->next = head;
  } while (!binary.head.compare_exchange_weak(head, tracker, std::memory_order_release,
                                              std::memory_order_relaxed));

  if (binary.shutdown_running.load(std::memory_order_acquire)) {
    binary.extra_trackers.fetch_add(1, std::memory_order_acq_rel);
  } else {
    binary.register_shutdown_step();
  }
}

void registry::shutdown_step(binary_trackers& binary) {
  binary.shutdown_running.store(true, std::memory_order_release);
  do {
    lifetime_tracker* tracker = take_highest(binary);
    if (tracker == nullptr) return;
    delete tracker;
  } while (take_extra_tracker(binary));
}

void registry::shutdown_all(binary_trackers& binary) {
  while (binary.head.load(std::memory_order_acquire) != nullptr) shutdown_step(binary);
}

void* get_object_ptr(holder& h, binary_trackers& binary, uint32_t priority, void* (*create)(),
                     void (*destroy)(void*)) {
  if (h.fast_path.load(std::memory_order_acquire) == nullptr && !h.destroyed.load(std::memory_order_acquire)) {
    creation_event* event = h.event.load(std::memory_order_acquire);
    if (event == nullptr) {
      auto* fresh = new creation_event;
      if (h.event.compare_exchange_strong(event, fresh, std::memory_order_acq_rel,
                                          std::memory_order_acquire)) {
        event = fresh;
      } else {
        delete fresh;  // another thread installed its event first
      }
    }
    wait_or_create(h, binary, *event, priority, create, destroy);
  }

  void* object = h.object.load(std::memory_order_acquire);
  if (object == nullptr) {
    throw std::logic_error(
        "zel::lifetime::impl::lifetime_object::get_object_ptr: Object was already destroyed.");
  }
  return object;
}

}  // namespace zel::lifetime::impl
