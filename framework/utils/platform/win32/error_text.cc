/*
 * Turns a system error code into UTF-8 text without its trailing line break, falling back to the
 * number, as in "error 5", when there is no text.
 */
#include "framework/utils/platform/error_text.h"

#include "framework/utils/platform/win32/windows_api.h"

namespace zel::platform {

std::string ErrorText(uint32_t code) {
  wchar_t* text = nullptr;
  // The system allocates the buffer and stores its address in text, hence the cast; LocalFree must
  // release it. Inserts stay unexpanded because no arguments are passed for them.
  const DWORD length =
      ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  if (length == 0) return "error " + std::to_string(code);
  std::wstring wide(text, length);
  ::LocalFree(text);
  while (!wide.empty() && (wide.back() == L'\n' || wide.back() == L'\r' || wide.back() == L' ')) wide.pop_back();
  if (wide.empty()) return "error " + std::to_string(code);
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                         nullptr, nullptr);
  std::string utf8(static_cast<size_t>(size > 0 ? size : 0), '\0');
  if (size > 0) {
    ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(), size, nullptr,
                          nullptr);
  }
  return utf8;
}

}  // namespace zel::platform
