#include "framework/utils/platform/codepage.h"

#include "framework/utils/platform/win32/windows_api.h"

namespace zel::platform {

static_assert(kCodePageAnsi == CP_ACP && kCodePageUtf8 == CP_UTF8 && kWcNoBestFitChars == WC_NO_BEST_FIT_CHARS,
              "the layer's code-page constants are the system's");

// UTF-8 takes neither a default character nor the used-default flag, and
// the module never asks for them, so both are always null.
int WideToMultiByte(uint32_t code_page, uint32_t flags, const wchar_t* text, int length, char* out, int out_size) {
  return ::WideCharToMultiByte(code_page, flags, text, length, out, out != nullptr ? out_size : 0, nullptr,
                               nullptr);
}

int MultiByteToWide(uint32_t code_page, uint32_t flags, const char* text, int length, wchar_t* out, int out_size) {
  return ::MultiByteToWideChar(code_page, flags, text, length, out, out != nullptr ? out_size : 0);
}

}  // namespace zel::platform
