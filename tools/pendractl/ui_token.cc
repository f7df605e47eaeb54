/*
 * Turns random bytes into a hexadecimal token and later compares a given string with it; the
 * caller keeps the token in between.
 */
#include "tools/pendractl/ui_token.h"

#include <cstdint>
#include <stdexcept>

#include <openssl/crypto.h>
#include <openssl/rand.h>

namespace pendractl {

std::string NewUiToken() {
  uint8_t bytes[32];
  if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("no random bytes for the page's token");
  static const char kDigits[] = "0123456789abcdef";
  std::string token;
  token.reserve(2 * sizeof bytes);
  for (const uint8_t byte : bytes) {
    // High half first: byte 0x3a gives '3', then 'a'.
    token += kDigits[byte >> 4];
    token += kDigits[byte & 15];
  }
  return token;
}

// Sizes are compared first because CRYPTO_memcmp reads token.size() bytes from both, past the end
// of a shorter `given`.
bool IsUiToken(const std::string& given, const std::string& token) {
  // The token's length is no secret: every token has 64 digits.
  return given.size() == token.size() && CRYPTO_memcmp(given.data(), token.data(), token.size()) == 0;
}

}  // namespace pendractl
