/*
 * Decodes UTF-8 by hand, one character a round, and puts U+FFFD for a byte it cannot use.
 */
#include "pendrad/wide_text.h"

#include <cstdint>

namespace pendrad {

std::wstring WideFromBytes(const std::string& bytes) {
  std::wstring out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size();) {
    const auto lead = static_cast<uint8_t>(bytes[i]);
    size_t length = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : (lead >> 3) == 30 ? 4 : 0;
    uint32_t code = length == 1 ? lead : length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
    bool valid = length != 0 && i + length <= bytes.size();
    for (size_t k = 1; valid && k < length; ++k) {
      const auto next = static_cast<uint8_t>(bytes[i + k]);
      valid = (next >> 6) == 2;
      code = code << 6 | (next & 0x3F);
    }
    // The least code each length may carry, indexed by length: C0 AF decodes to 0x2F, below 0x80,
    // and is refused as overlong.
    static const uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    if (valid && (code < kLeast[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))) valid = false;
    if (!valid) {
      out += L'\uFFFD';
      // Only one byte is skipped, so a good character after a broken one survives: E2 82 41 gives
      // two U+FFFD, then A.
      ++i;
      continue;
    }
    out += static_cast<wchar_t>(code);
    i += length;
  }
  return out;
}

}  // namespace pendrad
