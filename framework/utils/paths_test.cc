/*
 * Runs join_path and name_part over tables of inputs and expected texts; both are pure text
 * functions, so no folder has to exist.
 */
#include "framework/utils/paths.h"

#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "framework/utils/file_test_fixture.h"
#include "framework/utils/text.h"

namespace zel::utils {
namespace {

struct JoinCase {
  std::wstring folder, name, joined;
};

TEST(JoinPathTest, Cases) {
  // Separators on both sides are both kept. A folder of two quotes counts as quoted and empty, so
  // the name lands between them without a separator; a lone quote is too short to be a pair and is
  // joined as plain text.
  const JoinCase cases[] = {
      {P(L"\"C:|data\" "), L"x.json", P(L"\"C:|data|x.json\"")},
      {L"", L"x", L"x"},
      {L" \t ", L"x", L"x"},
      {L"C:\\data\\", L"\\x", L"C:\\data\\\\x"},
      {L"/data/", L"/x", L"/data//x"},
      {L"C:\\data\\", L"x", L"C:\\data\\x"},
      {L"/data/", L"x", L"/data/x"},
      {L"C:/data", L"\\x", L"C:/data\\x"},
      {P(L"\tC:|data  "), L"x", P(L"C:|data|x")},
      {P(L"C:|data"), L"", P(L"C:|data")},
      {P(L"C:|data"), L" x ", P(L"C:|data| x ")},
      {P(L"C:|data"), L"\"x\"", P(L"C:|data|\"x\"")},
      {L"\"\"", L"x", L"\"x\""},
      {L"\"", L"x", P(L"\"|x")},
      {P(L"\"C:|data"), L"x", P(L"\"C:|data|x")},
  };
  for (const JoinCase& c : cases) {
    EXPECT_EQ(join_path(c.folder, c.name), c.joined) << to_narrow(c.folder) << " + "
                                                     << to_narrow(c.name);
  }
}

TEST(NamePartTest, Cases) {
  // A backslash wins over a later slash: a\b/c is cut after the backslash and gives b/c. A
  // trailing separator leaves an empty name.
  const std::pair<std::wstring, std::wstring> cases[] = {
      {L"C:\\a\\b.txt", L"b.txt"}, {L"C:/a/b.txt", L"b.txt"}, {L"a\\b/c", L"b/c"},
      {L"b.txt", L"b.txt"},        {L"/var/lib/x", L"x"},     {L"dir\\", L""},
      {L"", L""},
  };
  for (const auto& [path, name] : cases) EXPECT_EQ(name_part(path), name) << to_narrow(path);
}

}  // namespace
}  // namespace zel::utils
