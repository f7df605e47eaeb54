// The variadic forms of the formatters, the same on every platform.
#include "framework/utils/platform/format.h"

namespace zel::platform {

std::string FormatNarrow(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string result = FormatNarrowV(format, args);
  va_end(args);
  return result;
}

std::wstring FormatWide(const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  std::wstring result = FormatWideV(format, args);
  va_end(args);
  return result;
}

}  // namespace zel::platform
