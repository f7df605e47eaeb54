// Hexadecimal text of byte strings, narrow or wide: two digits per byte,
// high nibble first, no separators.
//
// Used for hash texts and file names above the layer and for the bytes of
// registry values inside it. Stateless and thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zel::platform {

// The sixteen digits in each case, as narrow or wide characters.
template <typename Char>
inline constexpr Char kLowerHexDigits[16] = {'0', '1', '2', '3', '4', '5', '6', '7',
                                             '8', '9', 'a', 'b', 'c', 'd', 'e', 'f'};
template <typename Char>
inline constexpr Char kUpperHexDigits[16] = {'0', '1', '2', '3', '4', '5', '6', '7',
                                             '8', '9', 'A', 'B', 'C', 'D', 'E', 'F'};

// 0-15 for '0'-'9', 'A'-'F' and 'a'-'f'; -1 for any other unit (units
// compare by value, so no code unit beyond ASCII is a digit).
template <typename Char>
constexpr int HexDigitValue(Char c) {
  if (c >= Char('0') && c <= Char('9')) return static_cast<int>(c - Char('0'));
  if (c >= Char('A') && c <= Char('F')) return static_cast<int>(c - Char('A') + 10);
  if (c >= Char('a') && c <= Char('f')) return static_cast<int>(c - Char('a') + 10);
  return -1;
}

// Writes the 2 * `count` digits of `bytes` at `out`, in lower or upper
// case, and returns the end of what it wrote. Writes no terminator.
template <typename Char>
Char* WriteHex(const uint8_t* bytes, size_t count, bool lower_case, Char* out) {
  const Char* const digits = lower_case ? kLowerHexDigits<Char> : kUpperHexDigits<Char>;
  for (size_t i = 0; i < count; ++i) {
    // Read once: the output may alias the bytes as far as the compiler knows.
    const uint8_t byte = bytes[i];
    *out++ = digits[byte >> 4];
    *out++ = digits[byte & 0x0F];
  }
  return out;
}

// Reads the `length` digits of `text` (an even number, either case) into
// length / 2 bytes at `out`, first to last. Returns the index of the first
// unit that is not a digit, or `length` when all are; the bytes from the
// pair that holds a bad digit on are left as they were.
template <typename Char>
size_t ReadHex(const Char* text, size_t length, uint8_t* out) {
  for (size_t i = 0; i + 1 < length; i += 2) {
    const int high = HexDigitValue(text[i]);
    if (high < 0) return i;
    const int low = HexDigitValue(text[i + 1]);
    if (low < 0) return i + 1;
    *out++ = static_cast<uint8_t>(high << 4 | low);
  }
  return length;
}

}  // namespace zel::platform
