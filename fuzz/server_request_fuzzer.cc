// The libFuzzer program of pendra-server's request parsers
// (server_request_target.h).
#include "fuzz/server_request_target.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static auto* world = new pendra::server::fuzz::World();  // lives until the process ends
  pendra::server::fuzz::ServerRequest(*world, data, size);
  return 0;
}
