// The Windows headers for the Win32 implementation, without the macros
// that would rename the layer's own functions of the same names
// (DeleteFile, CreateDirectory, ...) to their A/W variants, and without
// min/max. Include it instead of <windows.h>. Private to the Win32
// implementation.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#undef CreateDirectory
#undef DeleteFile
#undef ExpandEnvironmentStrings
#undef GetEnvironmentVariable
#undef GetFileVersionInfo
#undef GetFileVersionInfoSize
#undef GetWindowsDirectory
#undef QueryDosDevice
#undef ReplaceFile
#undef SetEnvironmentVariable
