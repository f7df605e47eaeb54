// Internal to the Vesk client module and its tests.
#pragma once

#include <cstdint>

namespace zel::vesk::internal {

// Set in the destruction marker by the static clean-up.
inline constexpr uint32_t kDestroyedMarker = 0xA552F188;

// What the static clean-up object does at unload: sets the destruction
// marker, then releases the published module and its creation lock. Every
// acquisition afterwards throws. Tests call it directly.
void CleanUpVeskClientModule();

}  // namespace zel::vesk::internal
