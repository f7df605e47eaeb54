/*
 * Checks hex digit lookup, writing and reading for narrow and wide characters. Writer and reader
 * are each held to fixed text, not only to each other, so an error they shared would still show.
 * Malformed input then shows where reading stops and which output bytes stay untouched.
 */
#include "framework/utils/platform/hex.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace zel::platform {
namespace {

TEST(Hex, DigitValues) {
  // The units just outside each digit range, such as / and : around 0-9, catch a bound that is off
  // by one.
  const struct {
    wchar_t unit;
    int value;
  } kCases[] = {
      {L'0', 0},  {L'9', 9},  {L'a', 10}, {L'f', 15}, {L'A', 10},      {L'F', 15},
      {L'/', -1}, {L':', -1}, {L'@', -1}, {L'G', -1}, {L'`', -1},      {L'g', -1},
      {L' ', -1}, {0, -1},    {L'\uff10', -1} /* fullwidth zero */,    {static_cast<wchar_t>(-1), -1},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(HexDigitValue(c.unit), c.value) << static_cast<unsigned>(c.unit);
    // Only ASCII units keep their value in the cast to char; U+FF10 could be cut to 0x10.
    if (static_cast<uint32_t>(c.unit) < 0x80) {
      EXPECT_EQ(HexDigitValue(static_cast<char>(c.unit)), c.value);
    }
  }
  EXPECT_EQ(HexDigitValue('\xb0'), -1);  // negative where char is signed
}

TEST(Hex, WritesAndReadsBackInBothCases) {
  const struct {
    std::vector<uint8_t> bytes;
    std::string lower;
    std::string upper;
  } kCases[] = {
      {{}, "", ""},
      {{0x00}, "00", "00"},
      {{0x0F, 0xF0}, "0ff0", "0FF0"},
      {{0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}, "0123456789abcdef", "0123456789ABCDEF"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.lower);
    // WriteHex writes through a bare pointer and cannot grow the string, so it is sized first.
    std::string narrow(c.bytes.size() * 2, '\0');
    EXPECT_EQ(WriteHex(c.bytes.data(), c.bytes.size(), true, narrow.data()), narrow.data() + narrow.size());
    EXPECT_EQ(narrow, c.lower);
    std::wstring wide(c.bytes.size() * 2, L'\0');
    WriteHex(c.bytes.data(), c.bytes.size(), false, wide.data());
    EXPECT_EQ(wide, std::wstring(c.upper.begin(), c.upper.end()));

    for (const std::string& text : {c.lower, c.upper}) {
      std::vector<uint8_t> bytes(text.size() / 2);
      EXPECT_EQ(ReadHex(text.data(), text.size(), bytes.data()), text.size());
      EXPECT_EQ(bytes, c.bytes);
    }
    std::vector<uint8_t> bytes(wide.size() / 2);
    EXPECT_EQ(ReadHex(wide.data(), wide.size(), bytes.data()), wide.size());
    EXPECT_EQ(bytes, c.bytes);
  }
}

TEST(Hex, ReadStopsAtTheFirstBadDigit) {
  const struct {
    std::wstring text;
    // Index of the bad digit, not of its pair: in "ab0 " the pair at 2 has a good high digit, so
    // the result is 3.
    size_t bad;
    std::vector<uint8_t> read;  // the bytes before the bad pair
  } kCases[] = {
      {L"g0", 0, {}},
      {L"0g", 1, {}},
      {L"abXY", 2, {0xAB}},
      {L"ab0 ", 3, {0xAB}},
      {L"00-1", 2, {0x00}},
      {L"\u00e9\u00e9", 0, {}},
  };
  for (const auto& c : kCases) {
    // The 0x5A fill reveals stray writes: abXY must leave AB 5A.
    std::vector<uint8_t> bytes(c.text.size() / 2, 0x5A);
    EXPECT_EQ(ReadHex(c.text.data(), c.text.size(), bytes.data()), c.bad) << static_cast<int>(c.text[0]);
    EXPECT_TRUE(std::equal(c.read.begin(), c.read.end(), bytes.begin()));
    for (size_t i = c.read.size(); i < bytes.size(); ++i) EXPECT_EQ(bytes[i], 0x5A);
  }
}

}  // namespace
}  // namespace zel::platform
