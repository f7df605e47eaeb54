/*
 * Sizes the output up front, two digits to a byte, and lets the platform helpers fill it.
 */
#include "tools/incident-server/hex.h"

#include <cstdint>

#include "framework/utils/platform/hex.h"

namespace zel::tools {

std::string ToHex(std::string_view bytes) {
  std::string text(bytes.size() * 2, '\0');
  platform::WriteHex(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), true, text.data());
  return text;
}

std::optional<std::string> FromHex(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  std::string bytes(text.size() / 2, '\0');
  // A count short of the full length means that reading stopped at a non-digit.
  if (platform::ReadHex(text.data(), text.size(), reinterpret_cast<uint8_t*>(bytes.data())) != text.size()) {
    return std::nullopt;
  }
  return bytes;
}

}  // namespace zel::tools
