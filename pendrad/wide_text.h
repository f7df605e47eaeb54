// The module's text is wide; the kernel's paths are bytes, usually UTF-8.
#pragma once

#include <string>

namespace pendrad {

// Bytes that are not UTF-8 become U+FFFD each, so that no path is refused.
std::wstring WideFromBytes(const std::string& bytes);

}  // namespace pendrad
