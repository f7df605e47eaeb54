// What the daemon's tests and benchmarks share: the private mount namespace
// every case mounts its tmpfs in, a file's whole text, counting what a log
// says, and SHA-256 in bytes and in hex.
//
// EnterOwnMountNamespace runs before main, while the program has one thread.
#pragma once

#include <openssl/evp.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "pendrad/platform/test_machine.h"

namespace pendrad::testing {

// Empty once this process has a mount namespace of its own, whose mounts
// no other process sees; otherwise why not (`needs_root` when not root).
inline std::string EnterOwnMountNamespace(const std::string& needs_root) {
  if (!platform::test::IsRoot()) return needs_root;
  std::string error;
  if (!platform::test::EnterPrivateMountNamespace(&error)) {
    return "cannot enter a mount namespace of its own: " + error;
  }
  return {};
}

inline std::string ReadText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// How often `part` stands in `text`.
inline size_t Count(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// The 32 bytes of the SHA-256 of `bytes`.
inline std::string Sha256Of(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  return std::string(reinterpret_cast<const char*>(digest), length);
}

// Lower-case hex of `bytes`.
inline std::string HexText(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(2 * bytes.size());
  for (const unsigned char byte : bytes) {
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 15];
  }
  return hex;
}

}  // namespace pendrad::testing
