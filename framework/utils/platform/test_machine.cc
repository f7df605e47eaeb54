#include "framework/utils/platform/test_machine.h"

#include <vector>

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
  for (const wchar_t c : text) {
    const uint32_t code_point = static_cast<uint32_t>(c);
    if (code_point > 0xFFFF) {
      append(0xD800 + ((code_point - 0x10000) >> 10));
      append(0xDC00 + ((code_point - 0x10000) & 0x3FF));
    } else {
      append(code_point);
    }
  }
  append(0);
  return WriteRegistryValue(sub_key, value_name, type, bytes.data(), static_cast<uint32_t>(bytes.size()));
}

}  // namespace zel::platform::testing
