// The SHA-256 of test content: the hash its samples are stored under.
#pragma once

#include <openssl/evp.h>

#include <string>

namespace pendra::server::testing {

inline std::string Sha256Of(const std::string& content) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(content.data(), content.size(), digest, &size, EVP_sha256(), nullptr);
  return std::string(reinterpret_cast<const char*>(digest), size);
}

}  // namespace pendra::server::testing
