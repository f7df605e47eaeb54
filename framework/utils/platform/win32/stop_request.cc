#include "framework/utils/platform/stop_request.h"

#include "framework/utils/platform/win32/windows_api.h"

#include <atomic>

namespace zel::platform {
namespace {

std::atomic<bool> g_requested{false};
// Manual-reset and never reset: every wait after a request ends at once.
HANDLE g_event = nullptr;

// Runs on a thread of its own that the system starts for the event.
BOOL WINAPI OnConsoleControl(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;  // closing, logoff: as before
  g_requested.store(true);
  ::SetEvent(g_event);
  return TRUE;
}

bool Install() {
  g_event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  return g_event != nullptr && ::SetConsoleCtrlHandler(&OnConsoleControl, TRUE) != FALSE;
}

}  // namespace

bool CatchStopRequests() {
  static const bool caught = Install();
  return caught;
}

bool StopRequested() { return g_requested.load(); }

bool WaitForStopRequest(uint32_t milliseconds) {
  if (g_requested.load()) return true;
  if (g_event == nullptr) {
    ::Sleep(milliseconds);  // kWaitForever is INFINITE
    return false;
  }
  return ::WaitForSingleObject(g_event, milliseconds) == WAIT_OBJECT_0;
}

}  // namespace zel::platform
