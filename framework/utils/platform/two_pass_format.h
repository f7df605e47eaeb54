// printf-style formatting into a string of exactly the formatted length,
// for the C library functions of the vsnprintf shape (vsnprintf itself, and
// MinGW's own narrow and wide forms): a first pass with no buffer measures,
// the second writes into the string. Private to the platform formatters;
// stateless and thread-safe.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>

namespace zel::platform::detail {

template <typename Char>
using PrintFunction = int (*)(Char* buffer, size_t size, const Char* format, va_list args);

// `format` must not be null. A format that gives no characters, fails, or
// writes another length in the second pass than the first measured gives an
// empty string. `args` is only copied, so the caller may use it again.
template <typename Char>
std::basic_string<Char> FormatInTwoPasses(PrintFunction<Char> print, const Char* format, va_list args) {
  va_list measure;
  va_copy(measure, args);
  const int length = print(nullptr, 0, format, measure);
  va_end(measure);
  if (length <= 0) return {};
  std::basic_string<Char> result(static_cast<size_t>(length), Char());
  va_list write;
  va_copy(write, args);
  // The terminator lands on the string's own.
  const int written = print(result.data(), result.size() + 1, format, write);
  va_end(write);
  if (written != length) return {};
  return result;
}

}  // namespace zel::platform::detail
