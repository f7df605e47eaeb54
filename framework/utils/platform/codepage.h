// Code-page conversion with the semantics of WideCharToMultiByte and
// MultiByteToWideChar.
//
// Wide text is UTF-16 on Windows and UTF-32 on Linux. Supported code pages
// are UTF-8 (65001) and the ANSI code page (0, CP_ACP), which on Linux is
// Windows-1252. Ill-formed input becomes U+FFFD (or '?' in the ANSI code
// page), never an error; a character the ANSI code page cannot represent
// becomes '?' with no best-fit look-alike. Stateless and thread-safe.
#pragma once

#include <cstdint>

namespace zel::platform {

enum : uint32_t {
  kCodePageAnsi = 0,
  kCodePageUtf8 = 65001,
  kWcNoBestFitChars = 0x400,
};

// Converts `length` wide characters (no terminator is implied). With
// `out` null or `out_size` 0 it returns the size needed; otherwise the
// number of bytes written, or 0 on failure (last error 122 when the buffer
// is too small, 87 for an unknown code page or bad flags, 1113 ...).
int WideToMultiByte(uint32_t code_page, uint32_t flags, const wchar_t* text, int length,
                    char* out, int out_size);

// The reverse direction; the sizes count wide characters.
int MultiByteToWide(uint32_t code_page, uint32_t flags, const char* text, int length,
                    wchar_t* out, int out_size);

}  // namespace zel::platform
