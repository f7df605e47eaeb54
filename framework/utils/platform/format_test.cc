/*
 * Compares the results of the wide and narrow printf-style formatters with the full expected text.
 * Most cases use FormatWide, where the conversion letter and its length modifier decide whether an
 * argument is read as wide or narrow. The cases share no state.
 */
#include "framework/utils/platform/format.h"

#include <gtest/gtest.h>

#include <string>

namespace zel::platform {
namespace {

TEST(FormatWideTest, BareSTakesAWideString) {
  EXPECT_EQ(FormatWide(L"sending vesk transaction to %s", L"http://127.0.0.1:8080/v1/result"),
            L"sending vesk transaction to http://127.0.0.1:8080/v1/result");
  EXPECT_EQ(FormatWide(L"%s", L"C:\\Users\\J\u00fcrgen"), L"C:\\Users\\J\u00fcrgen");
}

TEST(FormatWideTest, WidthModifiersSelectTheArgumentType) {
  // %S and %C take narrow arguments in a wide format, the reverse of a bare %s; a mismatch would
  // read the text with the wrong character size.
  EXPECT_EQ(FormatWide(L"[%hs] [%S] [%ls] [%ws]", "narrow", "upper", L"wide", L"w"),
            L"[narrow] [upper] [wide] [w]");
  EXPECT_EQ(FormatWide(L"[%c%lc%hc%C%wc]", L'\u00fc', L'l', 'h', 'C', L'w'), L"[\u00fclhCw]");
}

TEST(FormatWideTest, KeepsFlagsWidthAndPrecision) {
  // Each * takes an int ahead of its text: 4 pads x to four columns, 2 cuts the narrow xyz to xy.
  EXPECT_EQ(FormatWide(L"[%5s|%-5s|%.2s|%*s|%.*hs|%-3c]", L"ab", L"ab", L"abc", 4, L"x", 2, "xyz", L'c'),
            L"[   ab|ab   |ab|   x|xy|c  ]");
}

TEST(FormatWideTest, OtherConversionsAndPercentAreUntouched) {
  // %%s is an escaped percent and a plain s; it takes no argument, so 9ul still belongs to %lu.
  EXPECT_EQ(FormatWide(L"%d|%05u|%llx|%zu|%.1f|%%|%%s|%lu", -3, 7u, 0xabcULL, size_t{12}, 2.25, 9ul),
            L"-3|00007|abc|12|2.2|%|%s|9");
}

TEST(FormatWideTest, PercentInsideAnArgumentIsCopied) {
  const wchar_t* path = L"C:\\data\\100%s\\%d%n.txt";
  EXPECT_EQ(FormatWide(L"%s", path), path);
  EXPECT_EQ(FormatNarrow("%s", "C:\\data\\100%s\\%d%n.txt"), "C:\\data\\100%s\\%d%n.txt");
}

TEST(FormatWideTest, GrowsForLongOutput) {
  EXPECT_EQ(FormatWide(L"%5000s", L"x"), std::wstring(4999, L' ') + L"x");
  const std::wstring long_text(100000, L'\u00e4');
  EXPECT_EQ(FormatWide(L"<%s>", long_text.c_str()), L"<" + long_text + L">");
}

TEST(FormatWideTest, EmptyFormatGivesEmpty) {
  EXPECT_EQ(FormatWide(L""), L"");
  EXPECT_EQ(FormatWide(nullptr), L"");
}

TEST(FormatNarrowTest, FormatsWithTheCMeaning) {
  EXPECT_EQ(FormatNarrow("%s=%d [%5.1f] %c", "key", 42, 3.14159, 'z'), "key=42 [  3.1] z");
  EXPECT_EQ(FormatNarrow(""), "");
  EXPECT_EQ(FormatNarrow(nullptr), "");
  const std::string long_text(100000, 'q');
  EXPECT_EQ(FormatNarrow("%s!", long_text.c_str()), long_text + "!");
}

}  // namespace
}  // namespace zel::platform
