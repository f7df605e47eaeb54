// zel::exceptions::fatal: a broken precondition (a null argument, use of the
// module before initialisation or after its destruction).
#pragma once

#include "framework/utils/exceptions/base.h"

namespace zel::exceptions {

class fatal : public detail::base {
 public:
  // Access after destruction: code 0xC0000005, empty message.
  explicit fatal(marker_t);
  explicit fatal(const char* format, ...);                // code -1
  fatal(int32_t code, const char* format, ...);

  static constexpr int32_t kAccessViolation = static_cast<int32_t>(0xC0000005u);
};

}  // namespace zel::exceptions
