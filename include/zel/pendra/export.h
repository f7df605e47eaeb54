// PENDRA_API marks the module's exported accessors. The library is built
// with pendra_EXPORTS defined (CMake's name for it); a host includes this
// header without it and imports them.
#pragma once

#if defined(_WIN32)
#if defined(pendra_EXPORTS)
#define PENDRA_API __declspec(dllexport)
#else
#define PENDRA_API __declspec(dllimport)
#endif
#else
#define PENDRA_API __attribute__((visibility("default")))
#endif
