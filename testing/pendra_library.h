// Loads libpendra as a host does: through its two exported accessors only.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>

#include "framework/utils/platform/shared_library.h"
#include "zel/pendra/pendra_module.h"

namespace zel::testing {

// Looks up both accessors once, in the constructor, and calls through the stored pointers from
// then on, so an object that finished construction has both.
class PendraLibrary {
 public:
  using Acquire = std::shared_ptr<pendra::IPendraModule> (*)();
  using AcquireRaw = pendra::IPendraModule* (*)();

  explicit PendraLibrary(const std::string& path = PENDRA_LIBRARY_PATH) {
    if (!library_.Open(path)) throw std::runtime_error(library_.error());
    // The mangled name encodes no return type, so a changed return type would still resolve here;
    // keep Acquire in step with the declaration by hand.
    acquire_ = reinterpret_cast<Acquire>(library_.Symbol("_ZN3zel6pendra6detail19AcquirePendraModuleEv"));
    acquire_raw_ = reinterpret_cast<AcquireRaw>(library_.Symbol("AcquirePendraModuleRaw"));
    if (!acquire_ || !acquire_raw_) throw std::runtime_error("accessors not exported");
  }

  std::shared_ptr<pendra::IPendraModule> AcquirePendraModule() const { return acquire_(); }
  pendra::IPendraModule* AcquirePendraModuleRaw() const { return acquire_raw_(); }
  // Leaves acquire_ and acquire_raw_ set, so call neither accessor afterwards, and drop every
  // module pointer first.
  void Unload() { library_.Close(); }

 private:
  platform::SharedLibrary library_;
  Acquire acquire_ = nullptr;
  AcquireRaw acquire_raw_ = nullptr;
};

}  // namespace zel::testing
