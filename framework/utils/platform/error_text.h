// The system's own description of an error, for messages a person reads.
// Stateless and thread-safe.
#pragma once

#include <cstdint>
#include <string>

namespace zel::platform {

// The text of a Windows error code (last_error.h) in UTF-8, without a
// trailing line break: FormatMessageW's on Windows; on Linux strerror's for
// the errno that the code stands for ("No such file or directory" for 2 and
// 3, "Permission denied" for 5, "Address already in use" for 10048),
// gai_strerror's for the resolver's 11001 and 11002, Windows' own text for
// 1813 (no version resource), and "error <code>" for
// a code that no errno gives.
std::string ErrorText(uint32_t code);

}  // namespace zel::platform
