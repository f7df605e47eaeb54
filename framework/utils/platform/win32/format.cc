// MinGW's own printf family follows the C standard (a bare %s of a wide
// format is narrow) and supports the C99 length modifiers that the old
// system runtime lacks, so both directions use it explicitly, whatever
// __USE_MINGW_ANSI_STDIO says, and wide formats are rewritten to their
// Windows meaning first.
#include "framework/utils/platform/format.h"

#include <stdio.h>

#include <string>

#include "framework/utils/platform/standard_wide_format.h"
#include "framework/utils/platform/two_pass_format.h"

namespace zel::platform {

std::string FormatNarrowV(const char* format, va_list args) {
  if (format == nullptr) return {};
  return detail::FormatInTwoPasses<char>(::__mingw_vsnprintf, format, args);
}

std::wstring FormatWideV(const wchar_t* format, va_list args) {
  if (format == nullptr) return {};
  const std::wstring standard_format = detail::ToStandardWideFormat(format);
  return detail::FormatInTwoPasses<wchar_t>(::__mingw_vsnwprintf, standard_format.c_str(), args);
}

}  // namespace zel::platform
