#include "framework/utils/platform/format.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cwchar>
#include <memory>

#include "framework/utils/platform/standard_wide_format.h"
#include "framework/utils/platform/two_pass_format.h"

namespace zel::platform {

std::string FormatNarrowV(const char* format, va_list args) {
  if (format == nullptr) return {};
  return detail::FormatInTwoPasses<char>(std::vsnprintf, format, args);
}

// vswprintf has no measuring mode: it returns -1 both when the buffer is too
// small and when an argument cannot be converted (errno EILSEQ for a narrow
// string that is not valid in the current locale, nothing for a bad narrow
// character). A buffer that was too small has been filled up to its last
// unit, so a sentinel there tells the two apart and bounds the growth.
std::wstring FormatWideV(const wchar_t* format, va_list args) {
  if (format == nullptr) return {};
  const std::wstring glibc_format = detail::ToStandardWideFormat(format);
  const int saved_errno = errno;
  wchar_t stack_buffer[256];
  std::unique_ptr<wchar_t[]> heap_buffer;
  wchar_t* buffer = stack_buffer;
  size_t size = sizeof(stack_buffer) / sizeof(stack_buffer[0]);
  std::wstring result;
  for (;;) {
    buffer[size - 2] = L'\0';
    va_list copy;
    va_copy(copy, args);
    errno = 0;
    const int length = std::vswprintf(buffer, size, glibc_format.c_str(), copy);
    const int error = errno;
    va_end(copy);
    if (length >= 0) {
      result.assign(buffer, static_cast<size_t>(length));
      break;
    }
    if (error == EILSEQ || buffer[size - 2] == L'\0' || size > static_cast<size_t>(INT_MAX) / 2) break;
    size *= 2;
    heap_buffer.reset(new wchar_t[size]);
    buffer = heap_buffer.get();
  }
  errno = saved_errno;
  return result;
}

}  // namespace zel::platform
