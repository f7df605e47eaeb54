// UTF-8 text to the wide text that the Win32 calls take, for the layer's
// narrow entry points (library paths, environment names). Ill-formed input
// converts with U+FFFD. Stateless and thread-safe. Private to the Win32
// implementation.
#pragma once

#include <string>

namespace zel::platform::win32 {

std::wstring FromUtf8(const std::string& text);

}  // namespace zel::platform::win32
