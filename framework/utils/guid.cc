/*
 * Converts GUIDs between fields and 16 bytes, makes random ones and writes them as text. In the
 * byte form the first three fields are little-endian on every host, because shifts place the
 * bytes, and the last eight stand in order. new_guid fills such an array and passes it through
 * guid_from_bytes before it sets the fixed bits.
 */
#include "framework/utils/guid.h"

#include "framework/utils/platform/hex.h"
#include "framework/utils/random.h"

namespace zel::utils {

guid guid_from_bytes(const uint8_t (&bytes)[16]) {
  guid value;
  // The bytes 33 22 11 00 (hex) give 0x00112233. Each is widened first, since shifting a promoted
  // int by 24 could run into its sign bit.
  value.data1 = static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
                static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
  value.data2 = static_cast<uint16_t>(bytes[4] | bytes[5] << 8);
  value.data3 = static_cast<uint16_t>(bytes[6] | bytes[7] << 8);
  for (int i = 0; i < 8; ++i) value.data4[i] = bytes[8 + i];
  return value;
}

void guid_to_bytes(const guid& value, uint8_t (&bytes)[16]) {
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(value.data1 >> (8 * i));
  for (int i = 0; i < 2; ++i) bytes[4 + i] = static_cast<uint8_t>(value.data2 >> (8 * i));
  for (int i = 0; i < 2; ++i) bytes[6 + i] = static_cast<uint8_t>(value.data3 >> (8 * i));
  for (int i = 0; i < 8; ++i) bytes[8 + i] = value.data4[i];
}

guid new_guid() {
  uint8_t bytes[16];
  for (int half = 0; half < 2; ++half) {
    const uint64_t value = random_u64();
    for (int i = 0; i < 8; ++i) bytes[8 * half + i] = static_cast<uint8_t>(value >> (8 * i));
  }
  guid result = guid_from_bytes(bytes);
  // Marks a random (version 4) GUID of the standard variant: 0xFFFF becomes 0x4FFF here, and 0xFF
  // becomes 0xBF below.
  result.data3 = static_cast<uint16_t>((result.data3 & 0x0FFF) | 0x4000);
  result.data4[0] = static_cast<uint8_t>((result.data4[0] & 0x3F) | 0x80);
  return result;
}

// The text of the format "%08lx-%04hx-%04hx-%02hhx%02hhx-%02hhx%02hhx%02hhx%02hhx%02hhx%02hhx",
// written digit by digit: every save names its temporary file with one, and
// the wide formatter costs more than the rest of the name.
std::wstring guid_text(const guid& value) {
  // 32 digits and 4 dashes; the dashes are already in place, so each bare ++out steps over one.
  std::wstring text(36, L'-');
  wchar_t* out = text.data();
  const auto put = [&out](uint32_t field, int digits) {
    // Goes from the highest digit down, keeping leading zeros: 0x0a with 2 digits gives "0a".
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) *out++ = platform::kLowerHexDigits<wchar_t>[(field >> shift) & 0xF];
  };
  put(value.data1, 8);
  ++out;
  put(value.data2, 4);
  ++out;
  put(value.data3, 4);
  ++out;
  put(value.data4[0], 2);
  put(value.data4[1], 2);
  ++out;
  for (int i = 2; i < 8; ++i) put(value.data4[i], 2);
  return text;
}

}  // namespace zel::utils
