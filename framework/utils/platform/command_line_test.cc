#include "framework/utils/platform/command_line.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace zel::platform {
namespace {

struct Case {
  const wchar_t* line;
  std::vector<std::wstring> arguments;
};

// What the C runtime of a Windows program hands to main for each line.
TEST(SplitCommandLineTest, GivesTheArgumentsAWindowsProgramReceives) {
  const Case cases[] = {
      // The submitter's line: its last quote is never closed.
      {L"\"/opt/p/zelSender\" --send submits --path \"/var/s",
       {L"/opt/p/zelSender", L"--send", L"submits", L"--path", L"/var/s"}},
      {L"\"C:\\P\\zelSender.exe\" --send submits --path \"D:\\S",
       {L"C:\\P\\zelSender.exe", L"--send", L"submits", L"--path", L"D:\\S"}},
      {L"\"/opt/with space/p\" \"/var/with space",
       {L"/opt/with space/p", L"/var/with space"}},
      // The program name: quotes only toggle, backslashes are plain.
      {L"\"a b\"c d", {L"a bc", L"d"}},
      {L"C:\\dir\\\"x y\" z", {L"C:\\dir\\x y", L"z"}},
      {L"prog", {L"prog"}},
      {L"  prog \t a", {L"prog", L"a"}},
      // The later arguments.
      {L"p \"a b c\" d e", {L"p", L"a b c", L"d", L"e"}},
      {L"p \"ab\\\"c\" \"\\\\\" d", {L"p", L"ab\"c", L"\\", L"d"}},
      {L"p a\\\\\\b d\"e f\"g h", {L"p", L"a\\\\\\b", L"de fg", L"h"}},
      {L"p a\\\\\\\"b c d", {L"p", L"a\\\"b", L"c", L"d"}},
      {L"p a\\\\\\\\\"b c\" d e", {L"p", L"a\\\\b c", L"d", L"e"}},
      {L"p a\"b\"\" c d", {L"p", L"ab\" c d"}},
      {L"p \"\" x", {L"p", L"", L"x"}},
      {L"p trailing\\", {L"p", L"trailing\\"}},
      {L"p \"open to the end \\\\", {L"p", L"open to the end \\\\"}},
      {L"p a\tb  ", {L"p", L"a", L"b"}},
      {L"", {}},
      {L" \t ", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SplitCommandLine(c.line), c.arguments) << testing::PrintToString(std::wstring(c.line));
  }
}

}  // namespace
}  // namespace zel::platform
