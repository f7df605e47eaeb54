// libsodium's one-time set-up, shared by the console's secrets.
#pragma once

namespace pendra::server::console {

// Calls sodium_init once per process (it is safe to call from any thread,
// and again). Throws zel::exceptions::error when the library cannot start.
void InitializeSodium();

}  // namespace pendra::server::console
