/*
 * Walks the input once and writes each byte, or each valid UTF-8 sequence, in its JSON form.
 * JsonString sorts out the ASCII cases itself and asks Utf8SequenceAt about the bytes from 0x80
 * up.
 */
#include "pendrad/json_text.h"

#include <cstdint>

namespace pendrad {

namespace {

// The length of the valid UTF-8 sequence at `at`, 0 when there is none
// (overlong forms, surrogates and values past U+10FFFF are not valid).
size_t Utf8SequenceAt(const std::string& text, size_t at) {
  // char may be signed, and a byte such as 0xe2 would then compare as negative.
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
  const uint8_t first = byte(at);
  size_t length = 0;
  uint32_t least = 0;
  uint32_t value = 0;
  if (first >= 0xc2 && first <= 0xdf) {
    length = 2, least = 0x80, value = first & 0x1f;
  } else if (first >= 0xe0 && first <= 0xef) {
    length = 3, least = 0x800, value = first & 0x0f;
  } else if (first >= 0xf0 && first <= 0xf4) {
    length = 4, least = 0x10000, value = first & 0x07;
  } else {
    return 0;
  }
  // Checked before the loop, which would otherwise read past the end of a sequence cut short.
  if (at + length > text.size()) return 0;
  for (size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xc0) != 0x80) return 0;
    // Each continuation byte adds six bits: e2 82 ac gives 0x2, 0x82, then 0x20ac.
    value = (value << 6) | (byte(at + i) & 0x3f);
  }
  // `least` catches overlong forms: e0 80 af gives 0x2f, below 0x800.
  if (value < least || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff)) return 0;
  return length;
}

}  // namespace

std::string JsonString(const std::string& bytes) {
  std::string out;
  out.reserve(bytes.size() + 2);
  out += '"';
  static const char kDigits[] = "0123456789abcdef";
  for (size_t at = 0; at < bytes.size();) {
    const uint8_t byte = static_cast<uint8_t>(bytes[at]);
    if (byte == '"') {
      out += "\\\"";
    } else if (byte == '\\') {
      // Four characters, which a parser reads as two backslashes.
      out += "\\\\\\\\";
    } else if (byte == '\n') {
      out += "\\n";
    } else if (byte == '\t') {
      out += "\\t";
    } else if (byte < 0x20 || byte == 0x7f) {
      out += "\\u00";
      out += kDigits[byte >> 4];
      out += kDigits[byte & 15];
    } else if (byte < 0x80) {
      out += static_cast<char>(byte);
    } else if (const size_t length = Utf8SequenceAt(bytes, at)) {
      out.append(bytes, at, length);
      at += length;
      // `at` already stands behind the sequence, so the step below must be skipped.
      continue;
    } else {
      // Only this byte is used up; the next is judged anew, so a cut-short e2 82 becomes two
      // escapes.
      out += "\\\\x";
      out += kDigits[byte >> 4];
      out += kDigits[byte & 15];
    }
    ++at;
  }
  out += '"';
  return out;
}

}  // namespace pendrad
