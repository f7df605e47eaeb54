#include "framework/utils/platform/posix/native_text.h"

#include <climits>

#include "framework/utils/platform/ascii_copy.h"
#include "framework/utils/platform/codepage.h"
#include "framework/utils/platform/last_error.h"

namespace zel::platform::posix {
namespace {

// The converters take int lengths; longer text than that is no path or
// argument the module builds, so it is cut rather than refused.
int ClampedLength(size_t length) { return length > INT_MAX ? INT_MAX : static_cast<int>(length); }

}  // namespace

std::string ToNative(const wchar_t* text, size_t length) {
  std::string result;
  if (length == 0 || (length <= INT_MAX && CopyIfAscii(text, length, &result))) return result;
  // The conversion must not disturb the last error of the call it serves.
  const uint32_t saved = LastError();
  const int count = ClampedLength(length);
  const int needed = WideToMultiByte(kCodePageUtf8, 0, text, count, nullptr, 0);
  if (needed > 0) {
    result.resize(static_cast<size_t>(needed));
    result.resize(static_cast<size_t>(WideToMultiByte(kCodePageUtf8, 0, text, count, &result[0], needed)));
  }
  SetLastError(saved);
  return result;
}

std::wstring FromNative(const char* text, size_t length) {
  std::wstring result;
  if (length == 0 || (length <= INT_MAX && CopyIfAscii(text, length, &result))) return result;
  const uint32_t saved = LastError();
  const int count = ClampedLength(length);
  const int needed = MultiByteToWide(kCodePageUtf8, 0, text, count, nullptr, 0);
  if (needed > 0) {
    result.resize(static_cast<size_t>(needed));
    result.resize(static_cast<size_t>(MultiByteToWide(kCodePageUtf8, 0, text, count, &result[0], needed)));
  }
  SetLastError(saved);
  return result;
}

}  // namespace zel::platform::posix
