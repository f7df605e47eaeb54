/*
 * Turns 64 hex digits of either case into 32 bytes, and any number of bytes into lower-case
 * digits.
 */
#include "pendrad/hex.h"

namespace pendrad {

namespace {

int Digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// A wrong length leaves `hash` as it was; a bad digit leaves the bytes parsed before it.
bool ParseSha256(const std::string& text, std::vector<uint8_t>* hash) {
  if (text.size() != 64) return false;
  hash->clear();
  for (size_t i = 0; i < text.size(); i += 2) {
    const int high = Digit(text[i]);
    const int low = Digit(text[i + 1]);
    if (high < 0 || low < 0) return false;
    // The first digit is the upper half: "a3" gives 10 << 4 | 3 = 163.
    hash->push_back(static_cast<uint8_t>(high << 4 | low));
  }
  return true;
}

std::string HexOf(const std::vector<uint8_t>& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (const uint8_t byte : bytes) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 15];
  }
  return text;
}

}  // namespace pendrad
