// SHA-256 values as the configuration and the log write them: 64 hex digits.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pendrad {

bool ParseSha256(const std::string& text, std::vector<uint8_t>* hash);
std::string HexOf(const std::vector<uint8_t>& bytes);

}  // namespace pendrad
