// Ending the calling process at once, for a program whose other threads are
// inside work that cannot be cut short (a call into a loaded library) and
// must not meet the destruction of what they use: no exit handlers, no
// destructors of static objects, no unload of libraries. Files written
// whole by replacement stay either old or new. What the program's own
// buffered streams hold is lost: flush them first.
//
// For programs, never for the module. Safe from any thread.
#pragma once

namespace zel::platform {

// _exit on Linux; TerminateProcess of the process itself on Windows.
[[noreturn]] void EndProcessNow(int exit_code);

}  // namespace zel::platform
