#include "server/console/sodium_init.h"

#include <sodium.h>

#include "zel/exceptions/error.h"

namespace pendra::server::console {

void InitializeSodium() {
  // sodium_init returns 1 when it ran before: only -1 is a failure.
  static const int result = sodium_init();
  if (result < 0) {
    throw zel::exceptions::error(1, "%s", "pendra::server::console::InitializeSodium: libsodium could not start.");
  }
}

}  // namespace pendra::server::console
