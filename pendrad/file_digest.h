// The SHA-256 (and the MD5) of an event's file and its bytes, read from the event's own
// descriptor from offset 0 (never reopened by path).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "pendrad/config.h"

namespace pendrad {

// False with the reason in `error`, also when the file grew past `limit`
// while it was read.
bool DigestOpenFile(int fd, uint64_t limit, Sha256* hash, std::string* error);
// The same, and in the same reads the MD5 (the digest dpkg keeps) when
// `md5` is not null.
bool DigestOpenFile(int fd, uint64_t limit, Sha256* hash, std::array<uint8_t, 16>* md5, std::string* error);

// The first `size` bytes (fewer at the end of the file); false with the reason.
bool ReadOpenFile(int fd, uint64_t size, std::string* content, std::string* error);

}  // namespace pendrad
