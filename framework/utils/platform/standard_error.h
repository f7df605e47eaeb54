// The process's standard error, for lines a person watches: written through
// the C runtime's stderr, unbuffered, so that they mix with the host's own
// diagnostics in the order they were made (on Windows in text mode: a line
// break becomes CR LF). Thread-safe: the bytes of one call stay together.
#pragma once

#include <cstddef>

namespace zel::platform {

// Writes and flushes `size` bytes; a failure is dropped, as a diagnostic's must be.
void WriteStandardError(const char* data, size_t size);

}  // namespace zel::platform
