// MinGW's own printf family follows the C standard (a bare %s of a wide
// format is narrow) and supports the C99 length modifiers that the old
// system runtime lacks, so both directions use it explicitly, whatever
// __USE_MINGW_ANSI_STDIO says, and wide formats are rewritten to their
// Windows meaning first.
#include "framework/utils/platform/format.h"

#include <stdio.h>

#include <string>

#include "framework/utils/platform/standard_wide_format.h"

namespace zel::platform {

std::string FormatNarrowV(const char* format, va_list args) {
  if (format == nullptr) return {};
  va_list measure;
  va_copy(measure, args);
  const int length = ::__mingw_vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  if (length <= 0) return {};
  std::string result(static_cast<size_t>(length), '\0');
  va_list write;
  va_copy(write, args);
  ::__mingw_vsnprintf(result.data(), result.size() + 1, format, write);
  va_end(write);
  return result;
}

std::wstring FormatWideV(const wchar_t* format, va_list args) {
  if (format == nullptr) return {};
  const std::wstring standard_format = detail::ToStandardWideFormat(format);
  va_list measure;
  va_copy(measure, args);
  const int length = ::__mingw_vsnwprintf(nullptr, 0, standard_format.c_str(), measure);
  va_end(measure);
  if (length <= 0) return {};
  std::wstring result(static_cast<size_t>(length), L'\0');
  va_list write;
  va_copy(write, args);
  const int written = ::__mingw_vsnwprintf(result.data(), result.size() + 1, standard_format.c_str(), write);
  va_end(write);
  if (written != length) return {};
  return result;
}

}  // namespace zel::platform
