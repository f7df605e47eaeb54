#include "framework/utils/platform/win32/hidden_process.h"

#include "framework/utils/platform/win32/windows_api.h"

#include <string>
#include <vector>

#include "framework/utils/platform/last_error.h"

namespace zel::platform::win32 {

// The start-up information is 68 bytes in the 32-bit product.
static_assert(sizeof(void*) != 4 || sizeof(STARTUPINFOW) == 68, "unexpected STARTUPINFOW layout");

uint32_t StartHiddenProcess(const std::wstring& command_line) {
  // CreateProcessW may write into the command line, so it gets a copy.
  std::vector<wchar_t> text(command_line.begin(), command_line.end());
  text.push_back(L'\0');
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_HIDE;
  PROCESS_INFORMATION process{};
  if (!::CreateProcessW(nullptr, text.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process)) {
    return ::GetLastError();
  }
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  return kErrorSuccess;
}

}  // namespace zel::platform::win32
