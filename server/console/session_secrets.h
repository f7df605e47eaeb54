// The secrets of a console session: the token its cookie carries and the
// CSRF token that every form of its pages sends back. The store keeps only
// a digest of the session token, so that a copy of the database opens no
// session; the CSRF token is kept as it is, since the page must be given it.
//
// Safe from any thread.
#pragma once

#include <optional>
#include <string>

namespace pendra::server::console {

struct SessionSecrets {
  std::string token;  // 64 lower-case hex digits: 32 random bytes
  std::string csrf;   // the same, drawn separately
};

// Fresh secrets from the system's random source.
SessionSecrets NewSessionSecrets();

// The digest the store keeps of a session token: BLAKE2b-256, as 64 hex
// digits.
std::string TokenDigest(const std::string& token);

// Whether two secrets are equal, in a time that depends only on their
// lengths (different lengths: false at once).
bool SameSecret(const std::string& a, const std::string& b);

// The Set-Cookie value of a session: HttpOnly, SameSite=Strict, for the
// console's paths only; Secure when the console is reached over TLS (through
// the reverse proxy), which a browser then never sends over plain HTTP.
std::string SessionCookie(const std::string& token, bool secure);
// The Set-Cookie value that ends the session in the browser.
std::string ExpiredSessionCookie(bool secure);

// The session token in a request's Cookie header, or nullopt when it has no
// well-formed one (64 hex digits). A header with several is refused whole:
// a second cookie of the same name can only come from elsewhere.
std::optional<std::string> SessionTokenFromCookies(const std::string& cookie_header);

}  // namespace pendra::server::console
