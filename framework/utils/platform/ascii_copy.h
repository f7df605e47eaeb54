// The one-pass copy that text conversions try first.
//
// Paths, hash texts and JSON are nearly always plain ASCII, which UTF-8,
// UTF-16/32 and every ANSI code page keep as it is, so a conversion copies
// such text unit by unit instead of running the converter's two passes.
// Stateless and thread-safe.
#pragma once

#include <cstddef>
#include <string>
#include <type_traits>

namespace zel::platform {

// Copies `length` units of `text` into `*result`, each widened or narrowed
// to `To`, and returns true when every unit is below 0x80 (units compare as
// unsigned values). Otherwise clears `*result` and returns false, and the
// caller converts the text the long way.
template <typename To, typename From>
bool CopyIfAscii(const From* text, size_t length, std::basic_string<To>* result) {
  result->resize(length);
  To* out = result->data();
  for (size_t i = 0; i < length; ++i) {
    const auto unit = static_cast<std::make_unsigned_t<From>>(text[i]);
    if (unit >= 0x80) {
      result->clear();
      return false;
    }
    out[i] = static_cast<To>(unit);
  }
  return true;
}

}  // namespace zel::platform
