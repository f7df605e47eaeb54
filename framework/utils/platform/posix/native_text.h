// Wide text to and from the bytes that POSIX calls take: paths, program
// arguments and environment values are UTF-8 on the POSIX side.
//
// Ill-formed text converts with U+FFFD as the code-page layer does; nothing
// here fails. Stateless and thread-safe. Private to the POSIX implementation.
#pragma once

#include <cstddef>
#include <string>

namespace zel::platform::posix {

std::string ToNative(const wchar_t* text, size_t length);
inline std::string ToNative(const std::wstring& text) { return ToNative(text.data(), text.size()); }

std::wstring FromNative(const char* text, size_t length);
inline std::wstring FromNative(const std::string& text) { return FromNative(text.data(), text.size()); }

}  // namespace zel::platform::posix
