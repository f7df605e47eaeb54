/*
 * Tells whether standard error is a console and how wide its window is.
 */
#include "framework/utils/platform/terminal.h"

#include "framework/utils/platform/win32/windows_api.h"

namespace zel::platform {

bool StandardErrorIsTerminal() {
  DWORD mode = 0;
  return ::GetConsoleMode(::GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

int StandardErrorColumns() {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!::GetConsoleScreenBufferInfo(::GetStdHandle(STD_ERROR_HANDLE), &info)) return 0;
  // Both edges are inclusive: Left 0 and Right 119 give 120 columns.
  return info.srWindow.Right - info.srWindow.Left + 1;
}

}  // namespace zel::platform
