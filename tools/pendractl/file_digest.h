// What pendractl learns about a file before it captures it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <stdexcept>

namespace pendractl {

// Bad input from the user: a missing or unreadable file, a malformed hash.
struct InputError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct FileFacts {
  std::vector<uint8_t> sha256;
  uint64_t size = 0;
};

// Reads the file once; throws InputError naming the file when it cannot be
// read.
FileFacts DigestFile(const std::string& path, std::vector<uint8_t>* content = nullptr);

// 64 hexadecimal digits; throws InputError otherwise.
std::vector<uint8_t> ParseHash(const std::string& text);
std::string HashText(const std::vector<uint8_t>& hash);

}  // namespace pendractl
