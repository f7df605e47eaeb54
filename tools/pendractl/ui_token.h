// The secret of one run of `pendractl ui`: whoever holds it may read the
// store and change entries through the page, so every request must show it.
// Stateless and thread-safe.
#pragma once

#include <string>

namespace pendractl {

// 32 bytes from OpenSSL's cryptographic generator, as 64 lower-case
// hexadecimal digits. Throws std::runtime_error when the generator fails.
std::string NewUiToken();

// Whether `given` is `token`, in a time that depends on the length alone,
// so that the answers' timing tells no one how much of a guess was right.
bool IsUiToken(const std::string& given, const std::string& token);

}  // namespace pendractl
