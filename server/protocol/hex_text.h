// Hash texts of the admin API and the logs: lower-case hexadecimal, two
// digits per byte. Stateless and thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "framework/utils/platform/hex.h"

namespace pendra::server {

inline std::string ToHex(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size() * 2);
  for (const unsigned char byte : bytes) {
    text += zel::platform::kLowerHexDigits<char>[byte >> 4];
    text += zel::platform::kLowerHexDigits<char>[byte & 0xf];
  }
  return text;
}

// Either case; nullopt for an odd number of digits or a non-digit.
inline std::optional<std::string> FromHex(std::string_view text) {
  if (text.size() % 2) return std::nullopt;
  std::string bytes;
  bytes.reserve(text.size() / 2);
  for (size_t i = 0; i < text.size(); i += 2) {
    const int high = zel::platform::HexDigitValue(text[i]);
    const int low = zel::platform::HexDigitValue(text[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes += static_cast<char>(high << 4 | low);
  }
  return bytes;
}

}  // namespace pendra::server
