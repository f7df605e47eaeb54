/*
 * Copies a wide printf format left to right, holding back each conversion's length modifier until
 * the conversion letter shows whether it must be respelled.
 */
#include "framework/utils/platform/standard_wide_format.h"

#include <cwchar>

namespace zel::platform::detail {
namespace {

// wcschr also matches the set's own terminator, so without the zero test the scans would run past
// the end of the format.
bool IsOneOf(wchar_t c, const wchar_t* set) { return c != L'\0' && std::wcschr(set, c) != nullptr; }

}  // namespace

std::wstring ToStandardWideFormat(const wchar_t* format) {
  std::wstring out;
  out.reserve(std::wcslen(format) + 8);
  for (const wchar_t* p = format; *p != L'\0';) {
    if (*p != L'%') {
      out += *p++;
      continue;
    }
    out += *p++;
    while (IsOneOf(*p, L"-+ #0'123456789.*$")) out += *p++;
    const wchar_t* const modifier = p;
    while (IsOneOf(*p, L"hlLqjztw")) ++p;
    const wchar_t conversion = *p;
    if (conversion == L's' || conversion == L'c' || conversion == L'S' || conversion == L'C') {
      bool narrow = conversion == L'S' || conversion == L'C';
      // An explicit modifier outweighs the letter's case: %hs becomes %s, %lS becomes %ls.
      if (modifier != p) narrow = *modifier == L'h';
      if (!narrow) out += L'l';
      out += (conversion == L's' || conversion == L'S') ? L's' : L'c';
    } else {
      out.append(modifier, p);
      if (conversion != L'\0') out += conversion;
    }
    if (conversion != L'\0') ++p;
  }
  return out;
}

}  // namespace zel::platform::detail
