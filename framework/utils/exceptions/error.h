// zel::exceptions::error: a failure that the caller may expect and handle
// (a file that cannot be read, a response that cannot be parsed).
//
// A finished message that contains outside text (a path) is passed as the
// argument of "%s", never as the format.
#pragma once

#include "framework/utils/exceptions/base.h"

namespace zel::exceptions {

class error : public detail::base {
 public:
  explicit error(int32_t code);                           // empty message
  explicit error(const char* format, ...);                // code -1
  error(int32_t code, const char* format, ...);
  explicit error(const wchar_t* format, ...);             // code -1, UTF-8 message
  error(int32_t code, const wchar_t* format, ...);
};

}  // namespace zel::exceptions
