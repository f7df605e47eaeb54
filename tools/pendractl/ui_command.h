// `pendractl ui`: serves the store's page (UiServer) until a stop request.
#pragma once

#include <chrono>
#include <cstdint>

#include "zel/pendra/pendra_module.h"

namespace pendractl {

// Prints the page's address with its token as the first line of standard
// output, serves until SIGINT or SIGTERM and answers 0. Throws InputError
// when the port cannot be listened on.
// Push sweeps come every `interval`, and never sooner than `sweep_multiple`
// times the last sweep's time after it (sweep_pacing.h).
int ServeUi(zel::pendra::IPendraModule& module, uint16_t port, std::chrono::milliseconds interval,
            unsigned sweep_multiple);

}  // namespace pendractl
