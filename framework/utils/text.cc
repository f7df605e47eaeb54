/*
 * Converts text between wide and narrow encodings, turns bytes into hexadecimal and back, and
 * compares strings without regard to case. The public overloads check or measure their arguments
 * and hand over to shared helpers that work on a pointer and a length. Invalid arguments and bad
 * hexadecimal digits throw exceptions::fatal, whereas a refused conversion or an odd number of
 * digits quietly gives an empty result.
 */
#include "framework/utils/text.h"

#include <algorithm>
#include <climits>
#include <type_traits>

#include "framework/utils/platform/ascii_copy.h"
#include "framework/utils/platform/codepage.h"
#include "framework/utils/platform/format.h"
#include "framework/utils/platform/hex.h"
#include "framework/utils/platform/last_error.h"
#include "zel/exceptions/error.h"

namespace zel {
namespace {

// The converter rejects WC_NO_BEST_FIT_CHARS for UTF-8 and UTF-7.
constexpr uint32_t kLastCodePageTakingBestFitFlag = 50000;

// With the flag, a character the code page lacks is not swapped for a lookalike. Code page 1252
// gets it; UTF-8, 65001, gets 0.
uint32_t NarrowFlags(uint32_t code_page) {
  return code_page <= kLastCodePageTakingBestFitFlag ? static_cast<uint32_t>(platform::kWcNoBestFitChars)
                                                     : 0u;
}

// Size query, then one allocation of exactly that size. A conversion the
// converter refuses (or text too long for its int lengths) gives "".
std::string Narrow(const wchar_t* text, size_t length, uint32_t code_page, uint32_t flags) {
  std::string result;
  if (length == 0 || length > static_cast<size_t>(INT_MAX)) return result;
  // ASCII text has the same bytes in these two code pages, so no conversion is needed. Others may
  // encode it differently and go through the converter.
  if ((code_page == kCodePageUtf8 || code_page == kCodePageAcp) && platform::CopyIfAscii(text, length, &result)) {
    return result;
  }
  const int count = static_cast<int>(length);
  // The explicit count means that no terminator is converted or counted, and zeros inside the text
  // survive.
  const int size = platform::WideToMultiByte(code_page, flags, text, count, nullptr, 0);
  if (size <= 0) return result;
  result.resize(static_cast<size_t>(size));
  const int written = platform::WideToMultiByte(code_page, flags, text, count, result.data(), size);
  // A second call that fails leaves "" rather than a buffer of zeros.
  result.resize(static_cast<size_t>(std::max(written, 0)));
  return result;
}

// The counterpart of Narrow, for UTF-8 input only.
std::wstring Wide(const char* text, size_t length) {
  std::wstring result;
  if (length == 0 || length > static_cast<size_t>(INT_MAX)) return result;
  if (platform::CopyIfAscii(text, length, &result)) return result;
  const int count = static_cast<int>(length);
  const int size = platform::MultiByteToWide(platform::kCodePageUtf8, 0, text, count, nullptr, 0);
  if (size <= 0) return result;
  result.resize(static_cast<size_t>(size));
  const int written = platform::MultiByteToWide(platform::kCodePageUtf8, 0, text, count, result.data(), size);
  result.resize(static_cast<size_t>(std::max(written, 0)));
  return result;
}

// Narrow text compares as signed bytes, wide text as unsigned code units.
template <typename Char>
using CompareKey = std::conditional_t<std::is_same_v<Char, char>, signed char, std::make_unsigned_t<Char>>;

// Returns -1, 0 or 1 for at most `max` characters. A null pointer throws even when its length is
// 0; a length of npos means up to the terminator.
template <typename Char>
int Compare(const Char* left, const Char* right, size_t left_length, size_t right_length, size_t max,
            const std::locale& locale) {
  if (left == nullptr) {
    throw exceptions::fatal(static_cast<int32_t>(platform::kErrorInvalidParameter),
                            "nocase::compare left nullparam");
  }
  if (right == nullptr) {
    throw exceptions::fatal(static_cast<int32_t>(platform::kErrorInvalidParameter),
                            "nocase::compare right nullparam");
  }
  if (left_length == npos) left_length = std::char_traits<Char>::length(left);
  if (right_length == npos) right_length = std::char_traits<Char>::length(right);
  const size_t shorter = std::min(left_length, right_length);
  const size_t n = std::min(shorter, max);

  // Called only for unequal characters. The byte 0xE9 counts as -23 in narrow text and so sorts
  // before 'a'.
  auto differ = [](Char l, Char r) {
    return static_cast<CompareKey<Char>>(l) < static_cast<CompareKey<Char>>(r) ? -1 : 1;
  };
  if (locale == std::locale::classic()) {
    // Folds ASCII letters only, 'A' (65) to 'a' (97). Folding down puts '_' (95) before the
    // letters.
    auto fold = [](Char c) { return c >= Char('A') && c <= Char('Z') ? static_cast<Char>(c + 32) : c; };
    for (size_t i = 0; i < n; ++i) {
      const Char l = fold(left[i]);
      const Char r = fold(right[i]);
      if (l != r) return differ(l, r);
    }
  } else {
    const auto& ctype = std::use_facet<std::ctype<Char>>(locale);
    for (size_t i = 0; i < n; ++i) {
      const Char l = ctype.tolower(left[i]);
      const Char r = ctype.tolower(right[i]);
      if (l != r) return differ(l, r);
    }
  }
  // The first n characters match here. "abcd" and "abx" with max 2 are equal, since the limit
  // ended the comparison; "ab" and "abc" with max 3 give -1, since the shorter text ran out first.
  if (max <= shorter || left_length == right_length) return 0;
  return left_length < right_length ? -1 : 1;
}

[[noreturn]] void ThrowInvalidHexDigit(wchar_t c) {
  // Formatted wide and carried as UTF-8, so that a character beyond ASCII
  // shows as itself rather than as a truncated byte.
  const std::string message = to_narrow(platform::FormatWide(L"invalid hex_char_value<wchar_t> %c", c));
  // Passed through "%s" because the bad character may itself be '%'.
  throw exceptions::fatal(-1, "%s", message.c_str());
}

}  // namespace

std::string to_narrow(const wchar_t* text, size_t length, uint32_t code_page) {
  // Must come before the measuring below, which reads the text. Null with length 0 is allowed and
  // gives "".
  if (text == nullptr && length != 0) throw exceptions::fatal(-1, "to_narrow<wchar_t> invalid arguments");
  if (length == npos) length = std::char_traits<wchar_t>::length(text);
  return Narrow(text, length, code_page, NarrowFlags(code_page));
}

std::string to_narrow(const std::wstring& text) { return Narrow(text.data(), text.size(), kCodePageUtf8, 0); }

std::string to_narrow(const std::wstring& text, ansi_t) {
  return Narrow(text.data(), text.size(), kCodePageAcp, NarrowFlags(kCodePageAcp));
}

std::wstring to_wide(const char* text, size_t length) {
  if (text == nullptr && length != 0) throw exceptions::fatal(-1, "to_wide<char> invalid arguments");
  if (length == npos) length = std::char_traits<char>::length(text);
  return Wide(text, length);
}

std::wstring to_wide(const std::string& text) { return Wide(text.data(), text.size()); }

std::wstring to_hex(const std::vector<uint8_t>& bytes, bool lower_case) {
  std::wstring text(bytes.size() * 2, L'\0');
  platform::WriteHex(bytes.data(), bytes.size(), lower_case, text.data());
  return text;
}

std::vector<uint8_t> from_hex(const std::wstring& text) {
  // Gives the same empty result as empty text; only a bad digit throws.
  if (text.size() % 2 != 0) return {};
  std::vector<uint8_t> bytes(text.size() / 2);
  // ReadHex gives the index of the bad digit, or the full size when there is none.
  const size_t bad = platform::ReadHex(text.data(), text.size(), bytes.data());
  if (bad != text.size()) ThrowInvalidHexDigit(text[bad]);
  return bytes;
}

uint8_t hex_char_value(wchar_t c) {
  const int value = platform::HexDigitValue(c);
  if (value < 0) ThrowInvalidHexDigit(c);
  return static_cast<uint8_t>(value);
}

namespace nocase {

int compare(const char* left, const char* right, size_t left_length, size_t right_length, size_t max,
            const std::locale& locale) {
  return Compare(left, right, left_length, right_length, max, locale);
}

int compare(const wchar_t* left, const wchar_t* right, size_t left_length, size_t right_length, size_t max,
            const std::locale& locale) {
  return Compare(left, right, left_length, right_length, max, locale);
}

bool starts_with(const std::wstring& text, const wchar_t* prefix, const std::locale& locale) {
  // The prefix length is also the limit, so text after the prefix is ignored. Text shorter than
  // the prefix does not match, and an empty prefix matches any text. A null prefix is not measured
  // but left for compare to reject by throwing.
  const size_t prefix_length = prefix != nullptr ? std::char_traits<wchar_t>::length(prefix) : npos;
  return compare(text.c_str(), prefix, text.size(), prefix_length, prefix_length, locale) == 0;
}

}  // namespace nocase
}  // namespace zel
