// The SHA-256 of an event's file and its bytes, read from the event's own
// descriptor from offset 0 (never reopened by path).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pendrad/config.h"

namespace pendrad {

// False with the reason in `error`, also when the file grew past `limit`
// while it was read.
bool DigestOpenFile(int fd, uint64_t limit, Sha256* hash, std::string* error);

// The first `size` bytes (fewer at the end of the file); false with the reason.
bool ReadOpenFile(int fd, uint64_t size, std::string* content, std::string* error);

}  // namespace pendrad
