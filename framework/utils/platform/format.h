// printf-style formatting with the Windows meaning of wide formats.
//
// In a wide format, %s and %c take wide arguments and %hs/%hc narrow ones,
// as the Windows C runtime reads them; %ls/%lc are wide everywhere. glibc
// reads a bare %s in a wide format as narrow, so the POSIX side rewrites the
// format before formatting. Narrow formats follow the C standard on both.
// Narrow arguments of a wide format are converted by the C library in the
// current locale (LC_CTYPE) on both platforms; on Linux, in the "C" locale a
// byte above 0x7F cannot be converted, and the whole result is then empty.
// Pass text that may hold such bytes as wide text.
// Stateless and thread-safe.
#pragma once

#include <cstdarg>
#include <string>

namespace zel::platform {

// Formats into a string of exactly the formatted length (two passes).
// An empty or failed format gives an empty string.
std::string FormatNarrowV(const char* format, va_list args);
std::wstring FormatWideV(const wchar_t* format, va_list args);

std::string FormatNarrow(const char* format, ...);
std::wstring FormatWide(const wchar_t* format, ...);

}  // namespace zel::platform
