// Text conversion between wide strings and UTF-8 or the ANSI code page,
// case-insensitive comparison and hexadecimal text of byte strings.
//
// Free functions without state; safe from any thread. Conversions never
// throw for bad content (ill-formed input converts as the Windows converter
// does); only argument checks throw zel::exceptions::fatal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <locale>
#include <string>
#include <vector>

namespace zel {

inline constexpr size_t npos = static_cast<size_t>(-1);

enum : uint32_t { kCodePageAcp = 0, kCodePageUtf8 = 65001 };

// Tag for the ANSI code page convenience form.
struct ansi_t {};
inline constexpr ansi_t ansi{};

// `length` npos: up to the terminating zero. A null `text` with a nonzero
// length throws fatal(-1, "to_narrow<wchar_t> invalid arguments").
std::string to_narrow(const wchar_t* text, size_t length, uint32_t code_page);
std::string to_narrow(const std::wstring& text);         // UTF-8
std::string to_narrow(const std::wstring& text, ansi_t); // ANSI code page

// From UTF-8. A null `text` with a nonzero length throws
// fatal(-1, "to_wide<char> invalid arguments").
std::wstring to_wide(const char* text, size_t length);
std::wstring to_wide(const std::string& text);

// Upper- or lower-case hexadecimal, two digits per byte, high nibble first.
std::wstring to_hex(const std::vector<uint8_t>& bytes, bool lower_case);
// An odd number of digits gives an empty vector; a character that is not a
// hexadecimal digit throws fatal (see hex_char_value).
std::vector<uint8_t> from_hex(const std::wstring& text);
// 0-15 for '0'-'9', 'A'-'F', 'a'-'f'; otherwise throws
// fatal(-1, "invalid hex_char_value<wchar_t> %c").
uint8_t hex_char_value(wchar_t c);

namespace nocase {

// -1, 0 or 1. Lengths given as npos are taken up to the terminating zero;
// at most `max` characters are compared. Under the classic locale only
// 'A'-'Z' fold; otherwise the locale's lower-case mapping is used. Narrow
// characters compare as signed bytes, wide ones as unsigned values.
// A null text throws fatal(87, "nocase::compare left nullparam") (or right).
int compare(const char* left, const char* right, size_t left_length = npos,
            size_t right_length = npos, size_t max = npos, const std::locale& locale = std::locale());
int compare(const wchar_t* left, const wchar_t* right, size_t left_length = npos,
            size_t right_length = npos, size_t max = npos, const std::locale& locale = std::locale());

// True when `text` begins with `prefix`, ignoring case.
bool starts_with(const std::wstring& text, const wchar_t* prefix,
                 const std::locale& locale = std::locale());

}  // namespace nocase
}  // namespace zel
