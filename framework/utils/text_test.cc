/*
 * Checks the conversions, the case-blind comparison and the hexadecimal helpers against literal
 * expected values, largely through tables of named cases that gtest runs one by one. Units and
 * CodePoints build inputs that a literal cannot express for both 16-bit and 32-bit wchar_t, so one
 * table serves either platform. ExpectFatal compares code and message of a thrown fatal, which
 * makes the message texts part of the tested behaviour. The tests share no mutable state and need
 * no particular order.
 */
#include "framework/utils/text.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <initializer_list>
#include <ostream>
#include <string>
#include <vector>

#include "zel/exceptions/error.h"

namespace zel {
namespace {

// Wide text from raw code units, so that ill-formed UTF-16/UTF-32 can be built.
std::wstring Units(std::initializer_list<uint32_t> units) {
  std::wstring text;
  // The cast keeps only the low 16 bits where wchar_t is that narrow, so 0x110000 would turn into
  // 0. Cases with such values are marked utf32_only.
  for (uint32_t unit : units) text += static_cast<wchar_t>(unit);
  return text;
}

// Well-formed wide text of the given code points in this platform's encoding.
std::wstring CodePoints(std::initializer_list<char32_t> code_points) {
  std::wstring text;
  for (char32_t cp : code_points) {
    // A code point above 0xFFFF needs a surrogate pair in UTF-16. U+1F600 less 0x10000 is 0xF600:
    // its upper bits 0x3D give 0xD83D and its low ten bits 0x200 give 0xDE00.
    if (sizeof(wchar_t) == 2 && cp > 0xFFFF) {
      text += static_cast<wchar_t>(0xD800 + ((cp - 0x10000) >> 10));
      text += static_cast<wchar_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      text += static_cast<wchar_t>(cp);
    }
  }
  return text;
}

constexpr bool kWideIsUtf32 = sizeof(wchar_t) == 4;

// Runs `f` and requires a fatal with exactly this code and message. A normal return is recorded as
// a failure without ending the test, so later calls in the same test still run. An exception of
// another type is not caught here and reaches gtest.
template <typename F>
void ExpectFatal(F&& f, int32_t code, const std::string& message) {
  try {
    f();
    ADD_FAILURE() << "no exception; expected fatal: " << message;
  } catch (const exceptions::fatal& e) {
    EXPECT_EQ(e.code(), code);
    EXPECT_EQ(std::string(e.what()), message);
  }
}

// One input with its expected bytes under both code pages. `utf32_only` marks input units that do
// not fit into 16 bits.
struct NarrowCase {
  const char* name;
  std::wstring wide;
  std::string utf8;
  std::string ansi;
  bool utf32_only;
};

// gtest finds PrintTo by argument-dependent lookup and shows the case name instead of the raw
// bytes of the struct.
void PrintTo(const NarrowCase& c, std::ostream* os) { *os << c.name; }

class ToNarrowTest : public ::testing::TestWithParam<NarrowCase> {};

// Holds the convenience forms and the pointer-and-length form to the same result. Passing size()
// instead of npos is what carries EmbeddedZero past its zero.
TEST_P(ToNarrowTest, ConvertsToUtf8AndAnsi) {
  const NarrowCase& c = GetParam();
  // Has to come before the conversions: with 16-bit units the input was already truncated to
  // different text, for which the expected bytes are wrong.
  if (c.utf32_only && !kWideIsUtf32) GTEST_SKIP() << "needs 32-bit wchar_t";
  EXPECT_EQ(to_narrow(c.wide), c.utf8);
  EXPECT_EQ(to_narrow(c.wide.data(), c.wide.size(), kCodePageUtf8), c.utf8);
  EXPECT_EQ(to_narrow(c.wide, ansi), c.ansi);
  EXPECT_EQ(to_narrow(c.wide.data(), c.wide.size(), kCodePageAcp), c.ansi);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ToNarrowTest,
    ::testing::Values(
        NarrowCase{"Empty", L"", "", "", false}, NarrowCase{"Ascii", L"abc 123", "abc 123", "abc 123", false},
        NarrowCase{"EmbeddedZero", std::wstring(L"a\0b", 3), std::string("a\0b", 3), std::string("a\0b", 3),
                   false},
        NarrowCase{"UUmlautIsTwoUtf8Bytes", L"\u00fc", "\xc3\xbc", "\xfc", false},
        NarrowCase{"EuroSignInWindows1252High", L"\u20ac", "\xe2\x82\xac", "\x80", false},
        NarrowCase{"LatinSmallLetterFWithHook", L"\u0192", "\xc6\x92", "\x83", false},
        NarrowCase{"UndefinedWindows1252ByteRoundTrips", L"\u0081\u008d\u008f\u0090\u009d",
                   "\xc2\x81\xc2\x8d\xc2\x8f\xc2\x90\xc2\x9d", "\x81\x8d\x8f\x90\x9d", false},
        NarrowCase{"C1ControlOutsideWindows1252", L"\u0080", "\xc2\x80", "?", false},
        // Best fit would give 'A', '-', 'a' and 'A'.
        NarrowCase{"NoBestFitLookAlikes", L"\u0100\u2212\u03b1\uff21",
                   "\xc4\x80\xe2\x88\x92\xce\xb1\xef\xbc\xa1", "????", false},
        NarrowCase{"SupplementaryCharacter", CodePoints({0x1F600}), "\xf0\x9f\x98\x80", "??", false},
        NarrowCase{"SurrogatePairInTwoUnits", Units({'a', 0xD83D, 0xDE00, 'b'}),
                   "a\xf0\x9f\x98\x80"
                   "b",
                   "a??b", false},
        NarrowCase{"LoneHighSurrogate", Units({0xD83D, 'a'}),
                   "\xef\xbf\xbd"
                   "a",
                   "?a", false},
        NarrowCase{"HighSurrogateAtEnd", Units({'a', 0xD83D}), "a\xef\xbf\xbd", "a?", false},
        NarrowCase{"LoneLowSurrogate", Units({0xDE00}), "\xef\xbf\xbd", "?", false},
        NarrowCase{"ReversedSurrogates", Units({0xDE00, 0xD83D}), "\xef\xbf\xbd\xef\xbf\xbd", "??", false},
        NarrowCase{"LargestCodePoint", CodePoints({0x10FFFF}), "\xf4\x8f\xbf\xbf", "??", false},
        NarrowCase{"AboveLargestCodePoint", Units({0x110000}), "\xef\xbf\xbd", "?", true},
        NarrowCase{"NegativeWideCharacter", Units({0xFFFFFFFFu}), "\xef\xbf\xbd", "?", true}),
    [](const ::testing::TestParamInfo<NarrowCase>& info) { return std::string(info.param.name); });

struct WideCase {
  const char* name;
  std::string utf8;
  std::wstring wide;
};

void PrintTo(const WideCase& c, std::ostream* os) { *os << c.name; }

class ToWideTest : public ::testing::TestWithParam<WideCase> {};

// The length is passed in bytes, and both overloads must give the same text for well-formed and
// ill-formed input.
TEST_P(ToWideTest, ConvertsFromUtf8) {
  const WideCase& c = GetParam();
  EXPECT_EQ(to_wide(c.utf8), c.wide);
  EXPECT_EQ(to_wide(c.utf8.data(), c.utf8.size()), c.wide);
}

constexpr char32_t kFffd = 0xFFFD;

// Where a sequence breaks decides the number of U+FFFD. After E0 the second byte must be A0 to BF,
// so E0 80 AF fails at once and gives three. F0 9F 98 is a valid start cut short by 'b' and gives
// one. MaximalSubparts splits as 61, F1 80 80, E1 80, C2, 62, 80, 63, 80, BF, 64, which makes ten
// characters.
INSTANTIATE_TEST_SUITE_P(
    Cases, ToWideTest,
    ::testing::Values(
        WideCase{"Empty", "", L""}, WideCase{"Ascii", "abc", L"abc"},
        WideCase{"UUmlaut", "\xc3\xbc", L"\u00fc"},
        WideCase{"ThreeBytes", "\xe0\xa0\x80\xe2\x82\xac", CodePoints({0x800, 0x20AC})},
        WideCase{"FourBytes", "\xf0\x9f\x98\x80", CodePoints({0x1F600})},
        WideCase{"LargestCodePoint", "\xf4\x8f\xbf\xbf", CodePoints({0x10FFFF})},
        WideCase{"LoneContinuationByte",
                 "a\x80"
                 "b",
                 CodePoints({'a', kFffd, 'b'})},
        WideCase{"OverlongTwoBytes", "\xc0\xaf", CodePoints({kFffd, kFffd})},
        WideCase{"OverlongC1", "\xc1\xbf", CodePoints({kFffd, kFffd})},
        WideCase{"OverlongThreeBytes", "\xe0\x80\xaf", CodePoints({kFffd, kFffd, kFffd})},
        WideCase{"OverlongFourBytes", "\xf0\x80\x80\xaf", CodePoints({kFffd, kFffd, kFffd, kFffd})},
        WideCase{"EncodedSurrogate", "\xed\xa0\x80", CodePoints({kFffd, kFffd, kFffd})},
        WideCase{"AboveLargestCodePoint", "\xf4\x90\x80\x80", CodePoints({kFffd, kFffd, kFffd, kFffd})},
        WideCase{"LeadByteF5", "\xf5\x80", CodePoints({kFffd, kFffd})},
        WideCase{"ByteFF", "\xff", CodePoints({kFffd})},
        WideCase{"TruncatedAtEnd", "a\xe2\x82", CodePoints({'a', kFffd})},
        WideCase{"TruncatedFourBytes",
                 "\xf0\x9f\x98"
                 "b",
                 CodePoints({kFffd, 'b'})},
        // One U+FFFD per maximal subpart; decoding resumes at the breaking byte.
        WideCase{"MaximalSubparts", "\x61\xf1\x80\x80\xe1\x80\xc2\x62\x80\x63\x80\xbf\x64",
                 CodePoints({'a', kFffd, kFffd, kFffd, 'b', kFffd, 'c', kFffd, kFffd, 'd'})}),
    [](const ::testing::TestParamInfo<WideCase>& info) { return std::string(info.param.name); });

// A null pointer is a valid empty range when the length is 0; only the pair of null and nonzero
// length is refused.
TEST(TextConversionTest, NullWithLengthZeroIsEmpty) {
  EXPECT_EQ(to_narrow(nullptr, 0, kCodePageUtf8), "");
  EXPECT_EQ(to_narrow(nullptr, 0, kCodePageAcp), "");
  EXPECT_EQ(to_wide(nullptr, 0), L"");
}

// npos counts as a nonzero length, so the argument check must come before the search for a
// terminator, which would read through the null pointer.
TEST(TextConversionTest, NullWithNonzeroLengthThrows) {
  ExpectFatal([] { to_narrow(nullptr, npos, kCodePageUtf8); }, -1, "to_narrow<wchar_t> invalid arguments");
  ExpectFatal([] { to_narrow(nullptr, 3, kCodePageAcp); }, -1, "to_narrow<wchar_t> invalid arguments");
  ExpectFatal([] { to_wide(nullptr, npos); }, -1, "to_wide<char> invalid arguments");
  ExpectFatal([] { to_wide(nullptr, 1); }, -1, "to_wide<char> invalid arguments");
}

TEST(TextConversionTest, NposStopsAtTerminator) {
  // An octal escape ends at the first character that is not an octal digit, so \0x is a zero
  // followed by 'x'. The 'x' must not show up in the result.
  EXPECT_EQ(to_narrow(L"f\u00fcr\0x", npos, kCodePageUtf8), "f\xc3\xbcr");
  EXPECT_EQ(to_narrow(L"f\u00fcr\0x", npos, kCodePageAcp), "f\xfcr");
  EXPECT_EQ(to_wide("f\xc3\xbcr\0x", npos), L"f\u00fcr");
}

// The length counts input elements: wchar_t for to_narrow, bytes for to_wide.
TEST(TextConversionTest, ExplicitLengthTakesPrefix) {
  EXPECT_EQ(to_narrow(L"abcdef", 3, kCodePageUtf8), "abc");
  EXPECT_EQ(to_wide("abcdef", 2), L"ab");
}

// A code page other than the two constants gives an empty string, not an exception, so a caller
// cannot tell it from empty input.
TEST(TextConversionTest, UnsupportedCodePageGivesEmpty) { EXPECT_EQ(to_narrow(L"abc", npos, 437), ""); }

// Converts all code points in one string, so each is also decoded next to its neighbours and a
// sequence of wrong length would shift the rest.
TEST(TextConversionTest, RoundTripsEveryCodePoint) {
  std::wstring all;
  for (char32_t cp = 1; cp <= 0x10FFFF; ++cp) {
    // Surrogates are no characters of their own: they would come back as U+FFFD and break the
    // equality.
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    all += CodePoints({cp});
  }
  EXPECT_EQ(to_wide(to_narrow(all)), all);
}

// One comparison with its expected sign. The text must be ASCII, because the same case is also run
// widened.
struct CompareCase {
  const char* left;
  const char* right;
  size_t left_length;
  size_t right_length;
  size_t max;
  int expected;
};

// Copies element by element without decoding, which is correct for ASCII only; a negative char
// would be sign-extended to a large wide value.
std::wstring Widen(const char* ascii, size_t length) {
  if (length == npos) length = std::char_traits<char>::length(ascii);
  return std::wstring(ascii, ascii + length);
}

// The cast to a signed type prints an npos limit as -1 where size_t has 64 bits.
void PrintTo(const CompareCase& c, std::ostream* os) {
  *os << '"' << c.left << "\" vs \"" << c.right << "\" max " << static_cast<long long>(c.max);
}

class NocaseCompareCaseTest : public ::testing::TestWithParam<CompareCase> {};

TEST_P(NocaseCompareCaseTest, NarrowAndWideAgree) {
  const CompareCase& c = GetParam();
  EXPECT_EQ(nocase::compare(c.left, c.right, c.left_length, c.right_length, c.max, std::locale()),
            c.expected);
  EXPECT_EQ(nocase::compare(c.left, c.right, c.left_length, c.right_length, c.max, std::locale::classic()),
            c.expected);
  // The whole string is widened even if the case gives a length, so that compare itself has to
  // stop there and not at the end of a shortened copy.
  const std::wstring left = Widen(c.left, npos);
  const std::wstring right = Widen(c.right, npos);
  EXPECT_EQ(nocase::compare(left.c_str(), right.c_str(), c.left_length, c.right_length, c.max, std::locale()),
            c.expected);
}

// Lengths and `max` cut both sides before the shorter one sorts first. "ab" against "ABC" is equal
// with max 2 but -1 with max 3. "ABCdef" with length 4 is compared as "ABCd", so "abc" sorts
// before it. A max of 0 makes any two texts equal.
INSTANTIATE_TEST_SUITE_P(
    Cases, NocaseCompareCaseTest,
    ::testing::Values(
        CompareCase{"abc", "ABD", npos, npos, npos, -1}, CompareCase{"abd", "ABC", npos, npos, npos, 1},
        CompareCase{"abc", "ABC", npos, npos, npos, 0}, CompareCase{"ab", "ABC", npos, npos, npos, -1},
        CompareCase{"ABC", "ab", npos, npos, npos, 1}, CompareCase{"abX", "ABY", npos, npos, 2, 0},
        CompareCase{"abX", "ABY", npos, npos, 3, -1}, CompareCase{"ab", "ABC", npos, npos, 2, 0},
        CompareCase{"ab", "ABC", npos, npos, 3, -1}, CompareCase{"abc", "xyz", npos, npos, 0, 0},
        CompareCase{"", "", npos, npos, npos, 0}, CompareCase{"", "a", npos, npos, npos, -1},
        CompareCase{"abcdef", "ABC", 3, npos, npos, 0}, CompareCase{"abc", "ABCdef", npos, 4, npos, -1},
        // Folding is to lower case: '_' sorts below 'a'.
        CompareCase{"_", "A", npos, npos, npos, -1}, CompareCase{"[", "a", npos, npos, npos, -1}));

// As a signed byte 0x80 is -128 and 0xFF is -1, both below 'a' (97). The wide U+0080 is 128 and
// U+FFFF is 65535, both above it.
TEST(NocaseCompareTest, NarrowBytesAreSignedWideUnitsUnsigned) {
  EXPECT_EQ(nocase::compare("\x80", "a"), -1);
  EXPECT_EQ(nocase::compare("a", "\xff"), 1);
  EXPECT_EQ(nocase::compare(L"\u0080", L"a"), 1);
  EXPECT_EQ(nocase::compare(L"\uffff", L"a"), 1);
}

// Without folding the raw values decide: 0xC4 is below 0xE4 when wide, and -60 is below -28 when
// narrow, so both give -1.
TEST(NocaseCompareTest, ClassicLocaleFoldsOnlyAscii) {
  EXPECT_EQ(nocase::compare(L"\u00c4", L"\u00e4", npos, npos, npos, std::locale::classic()), -1);
  EXPECT_EQ(nocase::compare("\xc4", "\xe4", npos, npos, npos, std::locale::classic()), -1);
}

// A locale whose lower-case mapping also folds U+00C4 (narrow: byte 0xC4).
class UmlautCtype : public std::ctype<wchar_t> {
 protected:
  wchar_t do_tolower(wchar_t c) const override {
    return c == L'\u00c4' ? L'\u00e4' : std::ctype<wchar_t>::do_tolower(c);
  }
  // std::ctype sends single characters and ranges to separate virtual functions. Both are
  // overridden so that the mapping does not depend on which one a comparison calls.
  const wchar_t* do_tolower(wchar_t* low, const wchar_t* high) const override {
    for (; low < high; ++low) *low = do_tolower(*low);
    return high;
  }
};

// The char facet is a separate specialization of std::ctype, so a narrow comparison never sees
// UmlautCtype.
class UmlautNarrowCtype : public std::ctype<char> {
 protected:
  char do_tolower(char c) const override { return c == '\xc4' ? '\xe4' : std::ctype<char>::do_tolower(c); }
  const char* do_tolower(char* low, const char* high) const override {
    for (; low < high; ++low) *low = do_tolower(*low);
    return high;
  }
};

TEST(NocaseCompareTest, OtherLocaleUsesItsLowerCaseMapping) {
  // The locale takes ownership of the facet and deletes it with the last locale that refers to it.
  const std::locale wide_locale(std::locale::classic(), new UmlautCtype);
  EXPECT_EQ(nocase::compare(L"\u00c4b", L"\u00e4B", npos, npos, npos, wide_locale), 0);
  EXPECT_EQ(nocase::compare(L"a", L"b", npos, npos, npos, wide_locale), -1);
  const std::locale narrow_locale(std::locale::classic(), new UmlautNarrowCtype);
  EXPECT_EQ(nocase::compare("\xc4"
                            "b",
                            "\xe4"
                            "B",
                            npos, npos, npos, narrow_locale),
            0);
}

TEST(NocaseCompareTest, SystemUtf8LocaleFoldsBeyondAscii) {
  std::locale utf8;
  // Naming a locale that the system does not have throws std::runtime_error. The test is then
  // skipped, as its result would say nothing about compare.
  try {
    utf8 = std::locale("C.UTF-8");
  } catch (const std::runtime_error&) {
    GTEST_SKIP() << "no C.UTF-8 locale";
  }
  EXPECT_EQ(nocase::compare(L"\u00c4PFEL", L"\u00e4pfel", npos, npos, npos, utf8), 0);
}

// The casts pick the overload, since a bare nullptr fits both character types. With both texts
// null the left one is reported, which fixes the order of the checks.
TEST(NocaseCompareTest, NullArgumentsThrow) {
  ExpectFatal([] { nocase::compare(static_cast<const char*>(nullptr), "a"); }, 87,
              "nocase::compare left nullparam");
  ExpectFatal([] { nocase::compare("a", static_cast<const char*>(nullptr)); }, 87,
              "nocase::compare right nullparam");
  ExpectFatal([] { nocase::compare(static_cast<const wchar_t*>(nullptr), nullptr); }, 87,
              "nocase::compare left nullparam");
  ExpectFatal([] { nocase::compare(L"a", static_cast<const wchar_t*>(nullptr)); }, 87,
              "nocase::compare right nullparam");
}

struct StartsWithCase {
  const wchar_t* text;
  const wchar_t* prefix;
  bool expected;
};

// Converts to UTF-8 because the stream is narrow. The fields pass through std::wstring, so they
// must not be null.
void PrintTo(const StartsWithCase& c, std::ostream* os) {
  *os << to_narrow(c.text) << " / " << to_narrow(c.prefix);
}

class NocaseStartsWithCaseTest : public ::testing::TestWithParam<StartsWithCase> {};

TEST_P(NocaseStartsWithCaseTest, IgnoresCase) {
  const StartsWithCase& c = GetParam();
  EXPECT_EQ(nocase::starts_with(c.text, c.prefix), c.expected);
}

// An empty prefix matches any text, even an empty one, and a prefix longer than the text never
// matches.
INSTANTIATE_TEST_SUITE_P(
    Cases, NocaseStartsWithCaseTest,
    ::testing::Values(StartsWithCase{L"\\Device\\HarddiskVolume2\\x", L"\\device\\harddiskVOLUME", true},
                      StartsWithCase{L"ABc", L"aBC", true}, StartsWithCase{L"abc", L"", true},
                      StartsWithCase{L"", L"", true}, StartsWithCase{L"abc", L"ABCD", false},
                      StartsWithCase{L"", L"a", false}, StartsWithCase{L"abd", L"abc", false}));

// The expected message is the one of compare, with the prefix as its right side.
TEST(NocaseStartsWithTest, NullPrefixThrows) {
  ExpectFatal([] { nocase::starts_with(L"abc", nullptr); }, 87, "nocase::compare right nullparam");
}

TEST(HexTest, ToHexInBothCases) {
  EXPECT_EQ(to_hex({0x0A, 0xFF}, false), L"0AFF");
  EXPECT_EQ(to_hex({0x0A, 0xFF}, true), L"0aff");
  EXPECT_EQ(to_hex({}, true), L"");
  EXPECT_EQ(to_hex({0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}, false), L"0123456789ABCDEF");
}

TEST(HexTest, FromHexAcceptsMixedCase) {
  EXPECT_EQ(from_hex(L"0aFF"), (std::vector<uint8_t>{0x0A, 0xFF}));
  EXPECT_EQ(from_hex(L""), std::vector<uint8_t>{});
}

TEST(HexTest, OddLengthGivesEmpty) {
  EXPECT_EQ(from_hex(L"abc"), std::vector<uint8_t>{});
  // Not even an invalid digit is reported for an odd length.
  EXPECT_EQ(from_hex(L"zzz"), std::vector<uint8_t>{});
}

TEST(HexTest, RoundTripsEveryByte) {
  std::vector<uint8_t> bytes;
  // The counter is an int because a uint8_t would wrap from 255 to 0 and the loop would not end.
  for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<uint8_t>(i));
  EXPECT_EQ(from_hex(to_hex(bytes, true)), bytes);
  EXPECT_EQ(from_hex(to_hex(bytes, false)), bytes);
}

TEST(HexTest, InvalidDigitThrows) {
  ExpectFatal([] { from_hex(L"0g"); }, -1, "invalid hex_char_value<wchar_t> g");
  ExpectFatal([] { from_hex(L"x0"); }, -1, "invalid hex_char_value<wchar_t> x");
  // The text has four characters, since an odd count would return empty before any digit is looked
  // at. The message carries the offending character as UTF-8, not as a single byte.
  ExpectFatal([] { from_hex(L"00\u00fc0"); }, -1, "invalid hex_char_value<wchar_t> \xc3\xbc");
}

TEST(HexTest, HexCharValue) {
  const std::wstring digits = L"0123456789ABCDEFabcdef";
  const std::vector<int> values = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10,
                                   11, 12, 13, 14, 15, 10, 11, 12, 13, 14, 15};
  for (size_t i = 0; i < digits.size(); ++i) EXPECT_EQ(hex_char_value(digits[i]), values[i]) << i;
  // '/', ':', '@', 'G', '`' and 'g' are direct neighbours of the three accepted ranges and catch
  // bounds that are off by one. U+FF10 is a full-width zero, a digit by meaning but not an
  // accepted one.
  for (wchar_t c : std::wstring(L"/:@G`g \uff10")) {
    EXPECT_THROW(hex_char_value(c), exceptions::fatal) << static_cast<int>(c);
  }
}

}  // namespace
}  // namespace zel
