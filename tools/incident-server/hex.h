// Hexadecimal text of hash bytes, as the incident server shows them in its
// state and log lines and accepts them on its control endpoint.
//
// Free functions without state; safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zel::tools {

// Lower-case, two digits per byte.
std::string ToHex(std::string_view bytes);

// Either case; nullopt for an odd number of digits or a non-digit.
std::optional<std::string> FromHex(std::string_view text);

}  // namespace zel::tools
