// The number of descriptors pendra-server may hold: every connection takes
// one, idle ones too, while they wait for a worker.
#pragma once

#include <cstdint>

namespace pendra::server::platform {

// Raises the soft limit on open descriptors to the hard one, as a server
// that holds many connections must (a shell's default soft limit is often
// 1024). Returns the soft limit in force afterwards, 0 when unknown.
uint64_t RaiseOpenFileLimit();

}  // namespace pendra::server::platform
