// An object made on first use and never destroyed, for the process-wide
// objects that a host may still reach from its own exit handlers, after the
// library's static destructors have run.
//
// Declared as a function-local static, it is constructed once (thread-safe)
// in the library's own storage, not on the heap, and registers no
// destructor, so neither process exit nor an unload of the library tears it
// down or leaves anything allocated behind.
#pragma once

#include <new>
#include <utility>

namespace zel::platform {

template <typename T>
class NeverDestroyed {
 public:
  template <typename... Args>
  explicit NeverDestroyed(Args&&... args) {
    new (storage_) T(std::forward<Args>(args)...);
  }
  NeverDestroyed(const NeverDestroyed&) = delete;
  NeverDestroyed& operator=(const NeverDestroyed&) = delete;

  T* get() { return std::launder(reinterpret_cast<T*>(storage_)); }
  const T* get() const { return std::launder(reinterpret_cast<const T*>(storage_)); }
  T& operator*() { return *get(); }
  const T& operator*() const { return *get(); }
  T* operator->() { return get(); }
  const T* operator->() const { return get(); }

 private:
  alignas(T) unsigned char storage_[sizeof(T)];
};

}  // namespace zel::platform
