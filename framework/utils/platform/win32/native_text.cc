/*
 * Converts UTF-8 to UTF-16 in two calls, one to measure and one to fill; empty text returns early,
 * since the system rejects a zero length.
 */
#include "framework/utils/platform/win32/native_text.h"

#include "framework/utils/platform/codepage.h"

namespace zel::platform::win32 {

std::wstring FromUtf8(const std::string& text) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  const int length = MultiByteToWide(kCodePageUtf8, 0, text.data(), size, nullptr, 0);
  if (length <= 0) return {};
  std::wstring result(static_cast<size_t>(length), L'\0');
  MultiByteToWide(kCodePageUtf8, 0, text.data(), size, result.data(), length);
  return result;
}

}  // namespace zel::platform::win32
