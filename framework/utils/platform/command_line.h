// Splitting a Windows command line into the argument vector that a program
// started with it receives.
//
// A Windows program gets one command-line text and its C runtime splits it;
// the POSIX side starts programs with an argument vector, so it splits the
// text the same way first. Stateless and thread-safe.
#pragma once

#include <string>
#include <vector>

namespace zel::platform {

// The argument vector of `command_line` by the rules of the Microsoft C
// runtime (2008 and later):
// - the program name (argv[0]) runs to the first space or tab outside
//   quotes; a double quote only toggles quoting there, backslashes are
//   plain characters;
// - every later argument: 2n backslashes before a double quote give n
//   backslashes and the quote toggles quoting; 2n+1 give n backslashes and
//   a literal quote; backslashes before anything else are literal; inside
//   quotes "" gives one literal quote and quoting goes on; a quote left
//   open runs to the end of the line.
// An empty or blank line gives an empty vector.
std::vector<std::wstring> SplitCommandLine(const std::wstring& command_line);

}  // namespace zel::platform
