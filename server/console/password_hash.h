// Console passwords as the store keeps them: Argon2id strings in libsodium's
// format ("$argon2id$v=19$m=65536,t=2,p=1$<salt>$<hash>"), each with its own
// salt, so that a copy of the database gives away no password.
//
// Safe from any thread. Each hash or check takes 64 MiB for a moment; at most
// kConcurrentHashes run at once and the others wait, so that a burst of
// logins cannot take the server's memory.
#pragma once

#include <cstddef>
#include <string>

namespace pendra::server::console {

// Longer passwords are refused: a login never hashes unbounded input.
constexpr size_t kMaxPasswordBytes = 1024;
// A new account's password has at least this many bytes.
constexpr size_t kMinPasswordBytes = 12;
constexpr int kConcurrentHashes = 4;

// The Argon2id string of `password`. Throws zel::exceptions::error for a
// password longer than kMaxPasswordBytes (87) or when the memory for the
// hash cannot be had (8).
std::string HashPassword(const std::string& password);

// Whether `password` is the one `stored` was made from. False for a stored
// string that is not an Argon2id string and for an over-long password.
bool PasswordMatches(const std::string& stored, const std::string& password);

// Whether `stored` was made with other parameters than HashPassword uses now:
// a login that matched should then store a fresh hash.
bool NeedsRehash(const std::string& stored);

}  // namespace pendra::server::console
