// Standard error as a terminal that a person watches, for output meant only
// for such a person (a progress line redrawn in place), which a pipe, a file
// or a script must never receive. Stateless and thread-safe.
#pragma once

namespace zel::platform {

// True when standard error is a terminal: isatty on Linux; on Windows a
// console (GetConsoleMode succeeds on its handle), so that a pipe, a file
// or NUL gives false.
bool StandardErrorIsTerminal();

// The width of that terminal in characters (TIOCGWINSZ; the console
// window's width on Windows); 0 when standard error is no terminal or the
// terminal does not tell.
int StandardErrorColumns();

}  // namespace zel::platform
