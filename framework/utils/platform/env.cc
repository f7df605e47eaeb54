// The test override of the environment, the same on every platform.
#include "framework/utils/platform/env.h"

#include <atomic>

namespace zel::platform {

namespace {
std::atomic<Env*> g_override{nullptr};
}  // namespace

Env* Env::Current() {
  Env* env = g_override.load(std::memory_order_acquire);
  return env != nullptr ? env : Default();
}

ScopedEnvOverride::ScopedEnvOverride(Env* env)
    : previous_(g_override.exchange(env, std::memory_order_acq_rel)) {}

ScopedEnvOverride::~ScopedEnvOverride() { g_override.store(previous_, std::memory_order_release); }

}  // namespace zel::platform
