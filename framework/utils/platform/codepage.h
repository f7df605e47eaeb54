// Code-page conversion with the semantics of WideCharToMultiByte and
// MultiByteToWideChar.
//
// Wide text is UTF-16 on Windows and UTF-32 on Linux. Supported code pages
// are UTF-8 (65001) and the ANSI code page (0, CP_ACP), which on Linux is
// Windows-1252 (also accepted by its number, 1252). On Linux a surrogate
// pair stored as two wchar_t is read as one character. Ill-formed input
// becomes U+FFFD (or '?' in the ANSI code page) unless the caller asks for
// an error; a character the ANSI code page cannot represent
// becomes '?' with no best-fit look-alike. Stateless and thread-safe.
#pragma once

#include <cstdint>

namespace zel::platform {

enum : uint32_t {
  kCodePageAnsi = 0,
  kCodePageUtf8 = 65001,
  kWcNoBestFitChars = 0x400,
};

// Converts `length` wide characters (no terminator is implied; -1 converts
// through the terminator, which is counted). With `out` null or `out_size` 0
// it returns the size needed; otherwise the number of bytes written, or 0 on
// failure with the last error: 122 when the buffer is too small, 87 for a
// null text, a length of 0 or an unknown code page, 1004 for flags the code
// page does not take (UTF-8 takes only WC_ERR_INVALID_CHARS 0x80, ANSI only
// WC_NO_BEST_FIT_CHARS), 1113 for ill-formed text under WC_ERR_INVALID_CHARS.
// A supplementary character that the ANSI code page lacks gives one '?' per
// UTF-16 code unit, as on Windows, whatever the width of wchar_t.
int WideToMultiByte(uint32_t code_page, uint32_t flags, const wchar_t* text, int length,
                    char* out, int out_size);

// The reverse direction; the sizes count wide characters. UTF-8 takes the
// flag MB_ERR_INVALID_CHARS (0x08: fail with 1113 instead of U+FFFD), ANSI
// also MB_PRECOMPOSED (0x01); other flags fail with 1004.
int MultiByteToWide(uint32_t code_page, uint32_t flags, const char* text, int length,
                    wchar_t* out, int out_size);

}  // namespace zel::platform
