#include "framework/utils/platform/child_process.h"

#include "framework/utils/platform/win32/windows_api.h"

#include <string>

#include "framework/utils/platform/win32/native_text.h"

namespace zel::platform {
namespace {

// The exit code that Kill gives the child: the status Windows itself uses
// for a process ended from outside, which no program of ours returns.
constexpr UINT kKilledExitCode = 0xC000013A;

HANDLE Handle(int64_t id) { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(id)); }

// One argument quoted so that the C runtime's split gives it back unchanged.
void AppendQuoted(const std::wstring& argument, std::wstring* line) {
  if (!argument.empty() && argument.find_first_of(L" \t\"") == std::wstring::npos) {
    *line += argument;
    return;
  }
  *line += L'"';
  size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes before a quote are doubled, and the quote escaped.
    line->append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    *line += c;
  }
  line->append(backslashes * 2, L'\\');
  *line += L'"';
}

}  // namespace

ChildProcess::~ChildProcess() {
  if (id_ != 0 && !reaped_) {
    Kill();
    Wait();
  }
  if (id_ != 0) ::CloseHandle(Handle(id_));
}

bool ChildProcess::Start(const std::vector<std::string>& argv) {
  if (argv.empty() || id_ != 0) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  const std::wstring program = win32::FromUtf8(argv[0]);
  std::wstring line;
  for (const std::string& argument : argv) {
    if (!line.empty()) line += L' ';
    AppendQuoted(win32::FromUtf8(argument), &line);
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process)) {
    return false;
  }
  ::CloseHandle(process.hThread);
  id_ = static_cast<int64_t>(reinterpret_cast<intptr_t>(process.hProcess));
  reaped_ = false;
  exit_ = ChildExit{};
  return true;
}

bool ChildProcess::Kill() {
  if (id_ == 0 || reaped_) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  return ::TerminateProcess(Handle(id_), kKilledExitCode) != FALSE;
}

ChildExit ChildProcess::Wait() {
  if (id_ == 0 || reaped_) return exit_;
  ::WaitForSingleObject(Handle(id_), INFINITE);
  reaped_ = true;
  DWORD code = 0;
  if (!::GetExitCodeProcess(Handle(id_), &code)) return exit_;
  if (code == kKilledExitCode) {
    exit_.killed = true;
  } else {
    exit_.exited = true;
    exit_.code = static_cast<int>(code);
  }
  return exit_;
}

}  // namespace zel::platform
