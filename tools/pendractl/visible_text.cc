/*
 * Turns wide text into UTF-8 in one pass, replacing hidden code points with readable marks.
 * Unmarked stretches are not converted character by character: the pass remembers where the
 * current stretch began and converts it whole when a mark or the end is reached.
 */
#include "tools/pendractl/visible_text.h"

#include <cstdint>

#include "framework/utils/text.h"

namespace pendractl {
namespace {

struct Range {
  char32_t first;
  char32_t last;
};

// Sorted; see the header for what they are.
constexpr Range kHidden[] = {
    {0x0000, 0x001F}, {0x007F, 0x009F},   {0x00AD, 0x00AD},   {0x034F, 0x034F}, {0x061C, 0x061C},
    {0x115F, 0x1160}, {0x17B4, 0x17B5},   {0x180B, 0x180F},   {0x200B, 0x200F}, {0x2028, 0x202E},
    {0x2060, 0x206F}, {0x3164, 0x3164},   {0xD800, 0xDFFF},   {0xFEFF, 0xFEFF}, {0xFFA0, 0xFFA0},
    {0xFFF9, 0xFFFB}, {0xE0000, 0xE007F},
};

// "<U+" and at least four upper-case hex digits, ">".
std::string Mark(char32_t code_point) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string digits;
  // The size test pads with leading zeros and makes 0 itself print: 0x7F gives 007F, 0 gives 0000.
  for (uint32_t rest = code_point; rest != 0 || digits.size() < 4; rest >>= 4) digits.insert(digits.begin(), kDigits[rest & 0xF]);
  return "<U+" + digits + ">";
}

}  // namespace

bool IsHiddenCodePoint(char32_t code_point) {
  if (code_point > 0x10FFFF) return true;
  for (const Range& range : kHidden) {
    // Relies on kHidden being sorted: a range placed out of order could be missed.
    if (code_point < range.first) return false;
    if (code_point <= range.last) return true;
  }
  return false;
}

std::string VisibleText(const std::wstring& text) {
  std::string shown;
  shown.reserve(text.size());
  size_t plain_from = 0;
  auto flush_plain = [&](size_t to) {
    if (to > plain_from) shown += zel::to_narrow(text.substr(plain_from, to - plain_from));
  };
  for (size_t at = 0; at < text.size(); ++at) {
    char32_t code_point = static_cast<char32_t>(text[at]);
    size_t length = 1;
    // Where wchar_t holds UTF-16, a pair of surrogates is one character.
    if (sizeof(wchar_t) == 2 && code_point >= 0xD800 && code_point <= 0xDBFF && at + 1 < text.size()) {
      const char32_t low = static_cast<char32_t>(text[at + 1]);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        // For example, 0xD83D 0xDE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
        code_point = 0x10000 + ((code_point - 0xD800) << 10) + (low - 0xDC00);
        length = 2;
      }
    }
    if (IsHiddenCodePoint(code_point)) {
      flush_plain(at);
      shown += Mark(code_point);
      plain_from = at + length;
    }
    // Skips the low half of a pair, which would otherwise be read as a lone surrogate and marked.
    at += length - 1;
  }
  flush_plain(text.size());
  return shown;
}

}  // namespace pendractl
