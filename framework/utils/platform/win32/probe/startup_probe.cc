// A program that the Win32 layer's tests start: it writes the command line
// and the start-up information it was given to the file named by its
// environment variable PENDRA_STARTUP_PROBE_FILE, then exits.
#include <windows.h>

#include <cstdio>
#include <cwchar>

int main() {
  wchar_t path[MAX_PATH];
  if (GetEnvironmentVariableW(L"PENDRA_STARTUP_PROBE_FILE", path, MAX_PATH) == 0) return 2;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  GetStartupInfoW(&startup);
  // Written to a temporary name and renamed, so the test never reads half.
  wchar_t temporary[MAX_PATH + 4];
  wcscpy(temporary, path);
  wcscat(temporary, L".tmp");
  FILE* file = _wfopen(temporary, L"wb");
  if (file == nullptr) return 3;
  const wchar_t* line = GetCommandLineW();
  // The flags as narrow text on the first line, then the line's UTF-16.
  fprintf(file, "%lu %u\n", static_cast<unsigned long>(startup.dwFlags), static_cast<unsigned>(startup.wShowWindow));
  fwrite(line, sizeof(wchar_t), wcslen(line), file);
  fclose(file);
  return MoveFileExW(temporary, path, MOVEFILE_REPLACE_EXISTING) ? 0 : 4;
}
