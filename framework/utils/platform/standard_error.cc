#include "framework/utils/platform/standard_error.h"

#include <cstdio>

namespace zel::platform {

// The same on both platforms: the C runtime already gives each its own form.
void WriteStandardError(const char* data, size_t size) {
  std::fwrite(data, 1, size, stderr);
  std::fflush(stderr);
}

}  // namespace zel::platform
