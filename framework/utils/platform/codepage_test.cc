/*
 * Checks both conversion directions against the results and error codes of the Windows functions
 * they follow. The tests use the usual two-step call, a size query with a null buffer and then the
 * conversion, and read the last error after a failure. That error is state shared between calls,
 * so it is reset before a call whose code matters.
 */
#include "framework/utils/platform/codepage.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "framework/utils/platform/last_error.h"

namespace zel::platform {
namespace {

constexpr uint32_t kErrorInsufficientBuffer = 122;
constexpr uint32_t kErrorInvalidFlags = 1004;
constexpr uint32_t kErrorNoUnicodeTranslation = 1113;
constexpr uint32_t kWcErrInvalidChars = 0x80;
constexpr uint32_t kMbPrecomposed = 0x01;
constexpr uint32_t kMbErrInvalidChars = 0x08;

class CodePageTest : public ::testing::Test {
 protected:
  // Clears what an earlier test left behind, so a code seen later comes from this test.
  void SetUp() override { SetLastError(0); }
};

TEST_F(CodePageTest, SizeQueryThenExactBuffer) {
  // The middle character takes two bytes in UTF-8, so three characters give four bytes, and back.
  const wchar_t text[] = L"f\u00fcr";
  EXPECT_EQ(WideToMultiByte(kCodePageUtf8, 0, text, 3, nullptr, 0), 4);
  char out[4];
  EXPECT_EQ(WideToMultiByte(kCodePageUtf8, 0, text, 3, out, 4), 4);
  EXPECT_EQ(std::string(out, 4), "f\xc3\xbcr");

  EXPECT_EQ(MultiByteToWide(kCodePageUtf8, 0, "f\xc3\xbcr", 4, nullptr, 0), 3);
  wchar_t wide[3];
  EXPECT_EQ(MultiByteToWide(kCodePageUtf8, 0, "f\xc3\xbcr", 4, wide, 3), 3);
  EXPECT_EQ(std::wstring(wide, 3), L"f\u00fcr");
  // None of the successful calls above touched the last error.
  EXPECT_EQ(LastError(), 0u);
}

TEST_F(CodePageTest, SmallBufferFailsWithInsufficientBuffer) {
  // One byte short of the four needed; the call must fail rather than return a truncated text.
  char out[3];
  EXPECT_EQ(WideToMultiByte(kCodePageUtf8, 0, L"f\u00fcr", 3, out, 3), 0);
  EXPECT_EQ(LastError(), kErrorInsufficientBuffer);
  SetLastError(0);
  wchar_t wide[2];
  EXPECT_EQ(MultiByteToWide(kCodePageAnsi, 0, "abc", 3, wide, 2), 0);
  EXPECT_EQ(LastError(), kErrorInsufficientBuffer);
}

TEST_F(CodePageTest, MinusOneLengthConvertsTheTerminator) {
  char out[8];
  EXPECT_EQ(WideToMultiByte(kCodePageAnsi, 0, L"ab", -1, out, 8), 3);
  // The length of 3 is given because the terminator belongs to the result and a plain literal
  // would drop it.
  EXPECT_EQ(std::string(out, 3), std::string("ab\0", 3));
  wchar_t wide[8];
  EXPECT_EQ(MultiByteToWide(kCodePageUtf8, 0, "ab", -1, wide, 8), 3);
  EXPECT_EQ(std::wstring(wide, 3), std::wstring(L"ab\0", 3));
}

struct BadCall {
  const char* name;
  uint32_t code_page;
  uint32_t flags;
  int length;
  bool null_text;
  uint32_t error;
};

// Found by GoogleTest through the argument's namespace, so it must stay beside BadCall; without it
// a failure prints the raw bytes of the struct.
void PrintTo(const BadCall& c, std::ostream* os) { *os << c.name; }

class CodePageBadCallTest : public ::testing::TestWithParam<BadCall> {};

TEST_P(CodePageBadCallTest, FailsWithWindowsError) {
  const BadCall& c = GetParam();
  // This suite does not derive from CodePageTest, so it has to reset the error itself.
  SetLastError(0);
  // A null buffer of size 0 only asks for the size, which rules out a buffer that is too small as
  // the cause of the failure.
  EXPECT_EQ(WideToMultiByte(c.code_page, c.flags, c.null_text ? nullptr : L"abc", c.length, nullptr, 0), 0);
  EXPECT_EQ(LastError(), c.error);
}

// The name field becomes part of the test name, so it must be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(
    Cases, CodePageBadCallTest,
    ::testing::Values(
        BadCall{"NullText", kCodePageUtf8, 0, 3, true, kErrorInvalidParameter},
        BadCall{"ZeroLength", kCodePageUtf8, 0, 0, false, kErrorInvalidParameter},
        BadCall{"NegativeLength", kCodePageUtf8, 0, -2, false, kErrorInvalidParameter},
        BadCall{"UnknownCodePage", 437, 0, 3, false, kErrorInvalidParameter},
        BadCall{"NoBestFitForUtf8", kCodePageUtf8, kWcNoBestFitChars, 3, false, kErrorInvalidFlags},
        BadCall{"ErrInvalidCharsForAnsi", kCodePageAnsi, kWcErrInvalidChars, 3, false, kErrorInvalidFlags},
        BadCall{"UnknownFlag", kCodePageAnsi, 0x1, 3, false, kErrorInvalidFlags}),
    [](const ::testing::TestParamInfo<BadCall>& info) { return std::string(info.param.name); });

TEST_F(CodePageTest, MultiByteFlagsFollowWindows) {
  EXPECT_EQ(MultiByteToWide(kCodePageUtf8, kMbPrecomposed, "a", 1, nullptr, 0), 0);
  EXPECT_EQ(LastError(), kErrorInvalidFlags);
  // Byte 0x81 has no assigned character in Windows-1252 but maps to U+0081, so even the strict
  // flag accepts it.
  EXPECT_EQ(MultiByteToWide(kCodePageAnsi, kMbPrecomposed | kMbErrInvalidChars, "\x81", 1, nullptr, 0), 1);
  EXPECT_EQ(MultiByteToWide(1252, 0, "a", 1, nullptr, 0), 1);
}

TEST_F(CodePageTest, ErrInvalidCharsRejectsIllFormedText) {
  // A high surrogate with no low one after it is ill-formed in UTF-16 and UTF-32 alike.
  const wchar_t lone[] = {L'a', static_cast<wchar_t>(0xD800)};
  EXPECT_EQ(WideToMultiByte(kCodePageUtf8, kWcErrInvalidChars, lone, 2, nullptr, 0), 0);
  EXPECT_EQ(LastError(), kErrorNoUnicodeTranslation);
  SetLastError(0);
  // C0 AF is an overlong form of '/', which UTF-8 forbids.
  EXPECT_EQ(MultiByteToWide(kCodePageUtf8, kMbErrInvalidChars, "a\xc0\xaf", 3, nullptr, 0), 0);
  EXPECT_EQ(LastError(), kErrorNoUnicodeTranslation);
  // Well-formed text passes under the same strict flags.
  EXPECT_EQ(WideToMultiByte(kCodePageUtf8, kWcErrInvalidChars, L"\u00fc", 1, nullptr, 0), 2);
  EXPECT_EQ(MultiByteToWide(kCodePageUtf8, kMbErrInvalidChars, "\xc3\xbc", 2, nullptr, 0), 1);
}

// The Windows-1252 table: every byte maps to one character and back.
TEST_F(CodePageTest, Windows1252RoundTripsEveryByte) {
  std::string bytes;
  // Starts at 1, so byte b stands at index b - 1 below, and 255 characters are expected.
  for (int i = 1; i < 256; ++i) bytes += static_cast<char>(i);
  std::wstring wide(bytes.size(), L'\0');
  ASSERT_EQ(MultiByteToWide(kCodePageAnsi, 0, bytes.data(), static_cast<int>(bytes.size()), wide.data(),
                            static_cast<int>(wide.size())),
            255);
  // Between 0x80 and 0x9F the table departs from Latin-1, as 0x80 does here, while from 0xA0 on
  // byte and character have the same number.
  EXPECT_EQ(wide[0x80 - 1], L'\u20ac');
  EXPECT_EQ(wide[0x81 - 1], L'\u0081');
  EXPECT_EQ(wide[0x8A - 1], L'\u0160');
  EXPECT_EQ(wide[0x9F - 1], L'\u0178');
  EXPECT_EQ(wide[0xA0 - 1], L'\u00a0');
  EXPECT_EQ(wide[0xFC - 1], L'\u00fc');
  std::string back(bytes.size(), '\0');
  // The way back names the code page by number, which must select the same table as 0.
  ASSERT_EQ(WideToMultiByte(1252, kWcNoBestFitChars, wide.data(), static_cast<int>(wide.size()), back.data(),
                            static_cast<int>(back.size())),
            255);
  EXPECT_EQ(back, bytes);
}

}  // namespace
}  // namespace zel::platform
