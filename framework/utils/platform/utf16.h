// UTF-16 code units and the code points they stand for: the form of
// registry strings everywhere and of wide text on Windows.
//
// Ill-formed UTF-16 (a surrogate without its partner) reads as U+FFFD, as
// the Windows converters read it. Stateless and thread-safe.
#pragma once

#include <cstdint>

namespace zel::platform {

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

// One character read from UTF-16 text; eight bytes, so that a function
// returning one returns it in a register (the converters read every
// character through one).
struct Utf16Char {
  char32_t code_point;  // U+FFFD for a lone surrogate
  uint8_t units;        // the code units it took: 2 for a surrogate pair, else 1
  bool valid;           // false for a lone surrogate
};

// The character that begins with the code unit `unit`; `next` is the unit
// after it, or 0 at the end of the text. A high surrogate followed by a low
// one gives their supplementary code point; any other surrogate gives
// U+FFFD and takes one unit, so reading resumes at `next`.
constexpr Utf16Char DecodeUtf16(uint32_t unit, uint32_t next) {
  if (unit < 0xD800 || unit > 0xDFFF) return {unit, 1, true};
  if (unit <= 0xDBFF && next >= 0xDC00 && next <= 0xDFFF) {
    return {0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00), 2, true};
  }
  return {kReplacementCharacter, 1, false};
}

// Calls `put(unit)` for each UTF-16 code unit of `code_point`: the code
// point itself up to U+FFFF, a high then a low surrogate above. The value
// is not checked: the caller passes a code point of at most U+10FFFF.
template <typename Put>
void EncodeUtf16(uint32_t code_point, Put&& put) {
  if (code_point > 0xFFFF) {
    const uint32_t offset = code_point - 0x10000;
    put(0xD800 + (offset >> 10));
    put(0xDC00 + (offset & 0x3FF));
  } else {
    put(code_point);
  }
}

}  // namespace zel::platform
