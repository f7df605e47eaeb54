/*
 * Builds the messages of both exception types at construction, so that what() only hands out a
 * stored string. Each formatting constructor gives its code to the base and then runs the macro,
 * where the type of fmt picks the narrow or the wide overload of format.
 */
#include "zel/exceptions/error.h"

#include "framework/utils/platform/format.h"
#include "framework/utils/text.h"

namespace zel::exceptions {
namespace detail {

std::string base::format(const char* format, va_list args) {
  return platform::FormatNarrowV(format, args);
}

std::string base::format(const wchar_t* format, va_list args) {
  return to_narrow(platform::FormatWideV(format, args));
}

}  // namespace detail

// A variadic constructor cannot forward "...", so each one formats in its
// body from its own va_list.
#define ZEL_SET_FORMATTED(fmt)  \
  do {                          \
    va_list args;               \
    va_start(args, fmt);        \
    set_message(format(fmt, args)); \
    va_end(args);               \
  } while (false)

// The message stays default-constructed, so what() returns an empty string and not null.
error::error(int32_t code) : base(code) {}
error::error(const char* fmt, ...) : base(-1) { ZEL_SET_FORMATTED(fmt); }
error::error(int32_t code, const char* fmt, ...) : base(code) { ZEL_SET_FORMATTED(fmt); }
error::error(const wchar_t* fmt, ...) : base(-1) { ZEL_SET_FORMATTED(fmt); }
error::error(int32_t code, const wchar_t* fmt, ...) : base(code) { ZEL_SET_FORMATTED(fmt); }

fatal::fatal(marker_t) : base(kAccessViolation) {}
fatal::fatal(const char* fmt, ...) : base(-1) { ZEL_SET_FORMATTED(fmt); }
fatal::fatal(int32_t code, const char* fmt, ...) : base(code) { ZEL_SET_FORMATTED(fmt); }

#undef ZEL_SET_FORMATTED

}  // namespace zel::exceptions
