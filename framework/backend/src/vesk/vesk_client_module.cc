#include "framework/backend/src/vesk/vesk_client_module.h"

#include <atomic>

#include "framework/backend/src/vesk/vesk_client_module_internal.h"
#include "framework/utils/exceptions/fatal.h"
#include "framework/utils/threading/critical_section.h"

namespace zel::vesk {
namespace {

struct AccessorState {
  std::shared_ptr<IVeskClientModule> module;
  std::shared_ptr<threading::critical_section> creation_lock;
  std::atomic<uint32_t> marker{0};
};

// Never destroyed, so that an acquisition after the clean-up reads a live
// marker and throws instead of touching a destroyed object.
AccessorState& State() {
  static AccessorState* const state = new AccessorState();
  return *state;
}

std::shared_ptr<threading::critical_section> CreationLock(AccessorState& state) {
  std::shared_ptr<threading::critical_section> lock = std::atomic_load(&state.creation_lock);
  if (lock) return lock;
  auto created = std::make_shared<threading::critical_section>();
  // The loser of a race frees its own lock and enters the winner's.
  if (std::atomic_compare_exchange_strong(&state.creation_lock, &lock, created)) return created;
  return lock;
}

// Runs at unload; from then on every acquisition throws.
struct StaticCleanUp {
  ~StaticCleanUp() { internal::CleanUpVeskClientModule(); }
} g_static_clean_up;

}  // namespace

std::shared_ptr<IVeskClient> VeskClientModule::CreateClient(const std::string& id1, const std::string& id2,
                                                            const std::string& product,
                                                            const std::string& version,
                                                            const std::string& client_identity) {
  return std::make_shared<VeskClient>(id1, id2, product, version, client_identity);
}

std::shared_ptr<IVeskClientModule> AcquireVeskClientModule() {
  AccessorState& state = State();
  std::shared_ptr<IVeskClientModule> module = std::atomic_load(&state.module);
  if (module) return module;
  if (state.marker.load() == internal::kDestroyedMarker) throw exceptions::fatal(exceptions::marker);

  const std::shared_ptr<threading::critical_section> lock = CreationLock(state);
  threading::critical_section::guard guard(*lock);
  module = std::atomic_load(&state.module);
  if (!module) {
    module = std::make_shared<VeskClientModule>();
    std::atomic_exchange(&state.module, module);
  }
  return module;
}

namespace internal {

void CleanUpVeskClientModule() {
  AccessorState& state = State();
  state.marker.store(kDestroyedMarker);
  std::atomic_store(&state.module, std::shared_ptr<IVeskClientModule>());
  std::atomic_store(&state.creation_lock, std::shared_ptr<threading::critical_section>());
}

}  // namespace internal
}  // namespace zel::vesk
