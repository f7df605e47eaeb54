// GUIDs: random (version 4) identifiers and their text, used to name files
// that must not collide. Free functions; safe from any thread.
#pragma once

#include <cstdint>
#include <string>

namespace zel::utils {

// The platform's GUID structure: in memory the 32-bit and 16-bit fields are
// little-endian, followed by the eight single bytes.
struct guid {
  uint32_t data1 = 0;
  uint16_t data2 = 0;
  uint16_t data3 = 0;
  uint8_t data4[8] = {};
};

// The GUID whose 16 bytes in memory are `bytes`, and back.
guid guid_from_bytes(const uint8_t (&bytes)[16]);
void guid_to_bytes(const guid& value, uint8_t (&bytes)[16]);

// A random GUID of version 4 with the RFC 4122 variant, from two values of
// the process-wide generator (random.h).
guid new_guid();

// The 36-character lower-case text without braces, for example
// 03020100-0504-0706-0809-0a0b0c0d0e0f.
std::wstring guid_text(const guid& value);

}  // namespace zel::utils
