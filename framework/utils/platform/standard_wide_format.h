// The Windows reading of a wide printf format, spelled for a C runtime that
// follows the C standard (glibc, MinGW's own printf family).
//
// The Windows C runtime reads %s and %c of a wide format as wide and
// %hs/%hc and %S/%C as narrow; the C standard reads a bare %s as narrow.
// Private to the platform layer. Stateless and thread-safe.
#pragma once

#include <string>

namespace zel::platform::detail {

// `format` with every string and character conversion given an explicit
// width (%ls/%lc for wide, %s/%c for narrow); flags, width, precision and
// argument positions are kept, everything else is copied.
std::wstring ToStandardWideFormat(const wchar_t* format);

}  // namespace zel::platform::detail
