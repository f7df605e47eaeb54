// The libFuzzer entry point of one fuzz target, chosen by the build
// (PENDRA_FUZZ_TARGET names a function of fuzz_targets.h).
#include "fuzz/fuzz_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zel::fuzz::PENDRA_FUZZ_TARGET(data, size);
  return 0;
}
