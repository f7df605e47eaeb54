#include "framework/backend/src/vesk/vesk_client_module.h"

#include <atomic>

#include "framework/backend/src/vesk/vesk_client_module_internal.h"
#include "framework/utils/threading/critical_section.h"
#include "zel/exceptions/error.h"

namespace zel::vesk {
namespace {

// Trivially destructible, so it can be read during and after the unload.
std::atomic<uint32_t> g_marker{0};

// Constant-initialised, so it exists before any code of the library runs;
// its destruction at unload is the module's static clean-up.
struct AccessorState {
  std::shared_ptr<IVeskClientModule> module;
  std::shared_ptr<threading::critical_section> creation_lock;
  ~AccessorState() { internal::CleanUpVeskClientModule(); }
} g_state;

AccessorState& State() { return g_state; }

std::shared_ptr<threading::critical_section> CreationLock(AccessorState& state) {
  std::shared_ptr<threading::critical_section> lock = std::atomic_load(&state.creation_lock);
  if (lock) return lock;
  auto created = std::make_shared<threading::critical_section>();
  // The loser of a race frees its own lock and enters the winner's.
  if (std::atomic_compare_exchange_strong(&state.creation_lock, &lock, created)) return created;
  return lock;
}

}  // namespace

std::shared_ptr<IVeskClient> VeskClientModule::CreateClient(const std::string& id1, const std::string& id2,
                                                            const std::string& product,
                                                            const std::string& version,
                                                            const std::string& client_identity) {
  return std::make_shared<VeskClient>(id1, id2, product, version, client_identity);
}

std::shared_ptr<IVeskClientModule> AcquireVeskClientModule() {
  // The marker is read first: after the clean-up the state is destroyed.
  if (g_marker.load(std::memory_order_acquire) == internal::kDestroyedMarker) {
    throw exceptions::fatal(exceptions::marker);
  }
  AccessorState& state = State();
  std::shared_ptr<IVeskClientModule> module = std::atomic_load(&state.module);
  if (module) return module;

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
  g_marker.store(kDestroyedMarker, std::memory_order_release);
  std::atomic_store(&state.module, std::shared_ptr<IVeskClientModule>());
  std::atomic_store(&state.creation_lock, std::shared_ptr<threading::critical_section>());
}

}  // namespace internal
}  // namespace zel::vesk
