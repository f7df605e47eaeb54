/*
 * Checks the UTF-16 conversions against tables of boundary values. The first test gives
 * DecodeUtf16 its two units directly, ill-formed combinations included. The second encodes code
 * points, compares the units and decodes them back, so it covers well-formed text only.
 */
#include "framework/utils/platform/utf16.h"

#include <gtest/gtest.h>

#include <vector>

namespace zel::platform {
namespace {

// Two rows put a low surrogate after an ordinary unit, which must still take one unit. In the
// emoji row 0x3D << 10 is 0xF400; adding 0x200 and 0x10000 gives 0x1F600.
TEST(Utf16, DecodesPairsAndReplacesLoneSurrogates) {
  const struct {
    const char* name;
    uint32_t unit;
    uint32_t next;
    char32_t code_point;
    int units;
    bool valid;
  } kCases[] = {
      {"ASCII", 0x41, 0xDC00, 0x41, 1, true},
      {"last unit before the surrogates", 0xD7FF, 0xDC00, 0xD7FF, 1, true},
      {"first unit after them", 0xE000, 0, 0xE000, 1, true},
      {"U+FFFF", 0xFFFF, 0, 0xFFFF, 1, true},
      {"smallest pair", 0xD800, 0xDC00, 0x10000, 2, true},
      {"emoji", 0xD83D, 0xDE00, 0x1F600, 2, true},
      {"largest pair", 0xDBFF, 0xDFFF, 0x10FFFF, 2, true},
      {"high surrogate at the end", 0xD800, 0, 0xFFFD, 1, false},
      {"high surrogate before a letter", 0xD83D, 0x41, 0xFFFD, 1, false},
      {"two high surrogates", 0xD83D, 0xD83D, 0xFFFD, 1, false},
      {"high surrogate before U+E000", 0xDBFF, 0xE000, 0xFFFD, 1, false},
      {"lone low surrogate", 0xDC00, 0xDC00, 0xFFFD, 1, false},
      {"low before high", 0xDFFF, 0xD800, 0xFFFD, 1, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const Utf16Char decoded = DecodeUtf16(c.unit, c.next);
    EXPECT_EQ(decoded.code_point, c.code_point);
    EXPECT_EQ(decoded.units, c.units);
    EXPECT_EQ(decoded.valid, c.valid);
  }
}

// 0xFFFF is the last single unit; 0x10000 has offset 0 and so gives the lowest pair.
TEST(Utf16, EncodesAndDecodesBackEveryPlane) {
  const struct {
    uint32_t code_point;
    std::vector<uint32_t> units;
  } kCases[] = {
      {0x00, {0x00}},
      {0x41, {0x41}},
      {0x20AC, {0x20AC}},
      {0xFFFF, {0xFFFF}},
      {0x10000, {0xD800, 0xDC00}},
      {0x1F600, {0xD83D, 0xDE00}},
      {0x10FFFF, {0xDBFF, 0xDFFF}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.code_point);
    std::vector<uint32_t> units;
    EncodeUtf16(c.code_point, [&units](uint32_t unit) { units.push_back(unit); });
    EXPECT_EQ(units, c.units);
    // EncodeUtf16 puts at least one unit, even for code point 0, so units[0] exists.
    const Utf16Char decoded = DecodeUtf16(units[0], units.size() > 1 ? units[1] : 0);
    EXPECT_EQ(decoded.code_point, c.code_point);
    EXPECT_EQ(decoded.units, static_cast<int>(units.size()));
    EXPECT_TRUE(decoded.valid);
  }
}

}  // namespace
}  // namespace zel::platform
