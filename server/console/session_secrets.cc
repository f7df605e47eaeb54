/*
 * Makes, digests, compares and transports the secrets of a console session. A new token leaves in
 * SessionCookie's text and comes back through SessionTokenFromCookies, which accepts only the form
 * RandomSecret produces; TokenDigest then gives the value to look it up by.
 */
#include "server/console/session_secrets.h"

#include <sodium.h>

#include <cstdint>

#include "server/console/sodium_init.h"

namespace pendra::server::console {
namespace {

constexpr char kCookieName[] = "pendra_session";
constexpr size_t kSecretBytes = 32;
constexpr size_t kSecretDigits = 2 * kSecretBytes;

std::string Hex(const unsigned char* bytes, size_t size) {
  // sodium_bin2hex also writes a terminating NUL, so 32 bytes need 65 characters, and the last is
  // dropped afterwards.
  std::string text(2 * size + 1, '\0');
  sodium_bin2hex(&text[0], text.size(), bytes, size);
  text.pop_back();
  return text;
}

std::string RandomSecret() {
  unsigned char bytes[kSecretBytes];
  randombytes_buf(bytes, sizeof(bytes));
  return Hex(bytes, sizeof(bytes));
}

bool IsSecretText(const std::string& text) {
  if (text.size() != kSecretDigits) return false;
  for (const char c : text) {
    // Upper-case digits are refused, because Hex writes lower-case ones only.
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::string Trimmed(const std::string& text, size_t begin, size_t end) {
  while (begin < end && (text[begin] == ' ' || text[begin] == '\t')) ++begin;
  while (end > begin && (text[end - 1] == ' ' || text[end - 1] == '\t')) --end;
  return text.substr(begin, end - begin);
}

}  // namespace

SessionSecrets NewSessionSecrets() {
  InitializeSodium();
  return SessionSecrets{RandomSecret(), RandomSecret()};
}

std::string TokenDigest(const std::string& token) {
  InitializeSodium();
  unsigned char digest[crypto_generichash_BYTES];
  // No key is given, so the same token has the same digest in every process.
  crypto_generichash(digest, sizeof(digest), reinterpret_cast<const unsigned char*>(token.data()), token.size(),
                     nullptr, 0);
  return Hex(digest, sizeof(digest));
}

bool SameSecret(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  InitializeSodium();
  return sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string SessionCookie(const std::string& token, bool secure) {
  return std::string(kCookieName) + "=" + token + "; Path=/console; HttpOnly; SameSite=Strict" +
         (secure ? "; Secure" : "");
}

std::string ExpiredSessionCookie(bool secure) {
  // Max-Age=0 makes the browser drop the cookie. Name and path must equal those of SessionCookie,
  // or the browser would treat it as a different cookie.
  return std::string(kCookieName) + "=; Path=/console; Max-Age=0; HttpOnly; SameSite=Strict" +
         (secure ? "; Secure" : "");
}

std::optional<std::string> SessionTokenFromCookies(const std::string& cookie_header) {
  std::optional<std::string> found;
  size_t begin = 0;
  // After the last piece begin is size + 1, which ends the loop; an empty header gives one empty
  // piece and no match.
  while (begin <= cookie_header.size()) {
    size_t end = cookie_header.find(';', begin);
    if (end == std::string::npos) end = cookie_header.size();
    const size_t equals = cookie_header.find('=', begin);
    // An equals sign at or beyond the end belongs to a later cookie, so this piece has no value.
    if (equals != std::string::npos && equals < end && Trimmed(cookie_header, begin, equals) == kCookieName) {
      if (found) return std::nullopt;
      found = Trimmed(cookie_header, equals + 1, end);
    }
    begin = end + 1;
  }
  // The form is checked only after the loop, so a malformed cookie still counts as one of several.
  if (found && !IsSecretText(*found)) return std::nullopt;
  return found;
}

}  // namespace pendra::server::console
