/*
 * Checks CopyIfAscii from narrow to wide and back with the same strings: ASCII text arrives whole,
 * and one unit of 0x80 or more gives false and an empty result.
 */
#include "framework/utils/platform/ascii_copy.h"

#include <gtest/gtest.h>

#include <string>

namespace zel::platform {
namespace {

// Narrow units above 0x7F are negative where char is signed, wide ones
// where wchar_t is: both must count as non-ASCII.
TEST(AsciiCopy, CopiesOnlyTextBelow0x80) {
  // The explicit length of 3 keeps the zero character inside the text, which a plain literal would
  // end at.
  const struct {
    std::string narrow;
    bool ascii;
  } kCases[] = {
      {"", true},
      {std::string("a\0b", 3), true},
      {"C:\\Program Files\\x.exe", true},
      {"\x7f", true},
      {"ab\x80", false},
      {"\xc3\xbc", false},
      {"\xff", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.narrow);
    // Old content shows that a refused copy clears the result.
    std::wstring wide = L"stale";
    EXPECT_EQ(CopyIfAscii(c.narrow.data(), c.narrow.size(), &wide), c.ascii);
    EXPECT_EQ(wide, c.ascii ? std::wstring(c.narrow.begin(), c.narrow.end()) : std::wstring());

    const std::wstring source(c.narrow.begin(), c.narrow.end());
    std::string narrow = "stale";
    EXPECT_EQ(CopyIfAscii(source.data(), source.size(), &narrow), c.ascii);
    EXPECT_EQ(narrow, c.ascii ? c.narrow : std::string());
  }
}

TEST(AsciiCopy, WideUnitsBeyondAByteAreNotAscii) {
  // The range has to be tested before narrowing: cut to its low byte, 0x0100 would become 0 and
  // pass as ASCII.
  for (const wchar_t unit : {L'\u0100', L'\u20ac', L'\xd800', static_cast<wchar_t>(-1)}) {
    const wchar_t text[] = {L'a', unit};
    std::string narrow;
    EXPECT_FALSE(CopyIfAscii(text, 2, &narrow)) << static_cast<unsigned>(unit);
    EXPECT_TRUE(narrow.empty());
  }
}

}  // namespace
}  // namespace zel::platform
