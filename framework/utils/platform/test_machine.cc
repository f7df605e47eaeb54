/*
 * Builds the stored form of a registry string in memory and passes it to WriteRegistryValue, whose
 * result it returns.
 */
#include "framework/utils/platform/test_machine.h"

#include <vector>

#include "framework/utils/platform/utf16.h"

namespace zel::platform::testing {

bool WriteRegistryString(const std::wstring& sub_key, const std::wstring& value_name, uint32_t type,
                         const std::wstring& text) {
  // UTF-16LE whatever the width of wchar_t.
  std::vector<uint8_t> bytes;
  bytes.reserve((text.size() + 1) * 2);
  auto append = [&bytes](uint32_t unit) {
    bytes.push_back(static_cast<uint8_t>(unit));
    bytes.push_back(static_cast<uint8_t>(unit >> 8));
  };
  // Where wchar_t has 32 bits, a character above U+FFFF becomes two units here; 16-bit surrogates
  // pass through one by one.
  for (const wchar_t c : text) EncodeUtf16(static_cast<uint32_t>(c), append);
  // The terminator counts in the size: "A" is stored as 41 00 00 00, four bytes.
  append(0);
  return WriteRegistryValue(sub_key, value_name, type, bytes.data(), static_cast<uint32_t>(bytes.size()));
}

}  // namespace zel::platform::testing
