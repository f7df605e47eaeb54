/*
 * Splits the line in one pass from left to right: first the program name, then the later
 * arguments, whose backslashes are counted before it is known whether a quote follows.
 */
#include "framework/utils/platform/command_line.h"

namespace zel::platform {
namespace {

bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t'; }

}  // namespace

std::vector<std::wstring> SplitCommandLine(const std::wstring& command_line) {
  std::vector<std::wstring> arguments;
  const size_t end = command_line.size();
  size_t i = 0;
  while (i < end && IsBlank(command_line[i])) ++i;
  if (i == end) return arguments;

  // The program name is a path; paths end in backslashes, so they are not
  // escapes here.
  std::wstring program;
  bool quoted = false;
  for (; i < end && (quoted || !IsBlank(command_line[i])); ++i) {
    if (command_line[i] == L'"') {
      quoted = !quoted;
    } else {
      program += command_line[i];
    }
  }
  arguments.push_back(std::move(program));

  quoted = false;
  for (;;) {
    while (i < end && IsBlank(command_line[i])) ++i;
    if (i == end) break;
    std::wstring argument;
    while (i < end && (quoted || !IsBlank(command_line[i]))) {
      // Three backslashes and a quote give one backslash and a literal quote; with two, one
      // backslash remains and the quote toggles.
      size_t backslashes = 0;
      while (i < end && command_line[i] == L'\\') {
        ++backslashes;
        ++i;
      }
      if (i < end && command_line[i] == L'"') {
        argument.append(backslashes / 2, L'\\');
        if (backslashes % 2 == 1) {
          argument += L'"';
        } else if (quoted && i + 1 < end && command_line[i + 1] == L'"') {
          argument += L'"';
          // Skips the first quote of the pair; the shared step below skips the second.
          ++i;
        } else {
          quoted = !quoted;
        }
        ++i;
      } else {
        argument.append(backslashes, L'\\');
        // The run of backslashes may have ended at the end of the line or at a blank that closes
        // the argument.
        if (i < end && (quoted || !IsBlank(command_line[i]))) argument += command_line[i++];
      }
    }
    // Pushed even when empty, so "" yields an empty argument.
    arguments.push_back(std::move(argument));
  }
  return arguments;
}

}  // namespace zel::platform
