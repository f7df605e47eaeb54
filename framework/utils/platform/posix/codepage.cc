#include "framework/utils/platform/codepage.h"

#include <climits>
#include <cstddef>
#include <string>
#include <type_traits>

#include "framework/utils/platform/last_error.h"
#include "framework/utils/platform/utf16.h"

namespace zel::platform {
namespace {

constexpr uint32_t kErrorInsufficientBuffer = 122;
constexpr uint32_t kErrorInvalidFlags = 1004;
constexpr uint32_t kErrorNoUnicodeTranslation = 1113;

constexpr uint32_t kCodePageWindows1252 = 1252;
constexpr uint32_t kWcErrInvalidChars = 0x80;
constexpr uint32_t kMbPrecomposed = 0x01;
constexpr uint32_t kMbErrInvalidChars = 0x08;

constexpr char kAnsiDefaultChar = '?';

// Windows-1252 bytes 0x80-0x9F. The five bytes the code page leaves undefined
// (81 8D 8F 90 9D) map to the C1 control of the same value, as Windows maps
// them, so they survive a round trip.
// clang-format off
constexpr char16_t kWindows1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};
// clang-format on

enum class Encoding { kUtf8, kWindows1252 };

bool EncodingOf(uint32_t code_page, Encoding* encoding) {
  switch (code_page) {
    case kCodePageUtf8:
      *encoding = Encoding::kUtf8;
      return true;
    case kCodePageAnsi:
    case kCodePageWindows1252:
      *encoding = Encoding::kWindows1252;
      return true;
    default:
      return false;
  }
}

int Fail(uint32_t code) {
  SetLastError(code);
  return 0;
}

// Collects output units: counts all of them, stores those that fit.
template <typename Unit>
class Sink {
 public:
  Sink(Unit* out, int capacity) : out_(out), capacity_(out != nullptr ? static_cast<size_t>(capacity) : 0) {}

  void Put(Unit unit) {
    if (count_ < capacity_) out_[count_] = unit;
    ++count_;
  }

  // Windows semantics: the size when asked for it, else the units written,
  // else 0 with 122.
  int Finish() const {
    if (count_ > static_cast<size_t>(INT_MAX)) return Fail(kErrorInvalidParameter);
    if (out_ != nullptr && count_ > capacity_) return Fail(kErrorInsufficientBuffer);
    return static_cast<int>(count_);
  }

 private:
  Unit* out_;
  size_t capacity_;
  size_t count_ = 0;
};

uint32_t UnitValue(wchar_t unit) {
  // wchar_t is signed on Linux: a negative value must stay out of range.
  return static_cast<uint32_t>(static_cast<std::make_unsigned_t<wchar_t>>(unit));
}

// One character read from wide text. Its `units` count UTF-16 code units,
// whatever the width of wchar_t, so that ANSI output matches Windows, which
// replaces a supplementary character unit by unit. Where wchar_t is 32 bits
// wide it may hold a supplementary code point whole.
Utf16Char ReadWide(const wchar_t*& p, const wchar_t* end) {
  const uint32_t u = UnitValue(*p++);
  if (u < 0xD800) return {u, 1, true};  // nearly every character: no look at the next unit
  if (u > 0xFFFF) return u <= 0x10FFFF ? Utf16Char{u, 2, true} : Utf16Char{kReplacementCharacter, 1, false};
  const Utf16Char c = DecodeUtf16(u, p < end ? UnitValue(*p) : 0);
  if (c.units == 2) ++p;
  return c;
}

void PutUtf8(Sink<char>& sink, char32_t cp) {
  if (cp < 0x80) {
    sink.Put(static_cast<char>(cp));
  } else if (cp < 0x800) {
    sink.Put(static_cast<char>(0xC0 | (cp >> 6)));
    sink.Put(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    sink.Put(static_cast<char>(0xE0 | (cp >> 12)));
    sink.Put(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    sink.Put(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    sink.Put(static_cast<char>(0xF0 | (cp >> 18)));
    sink.Put(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    sink.Put(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    sink.Put(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

int ToWindows1252Byte(char32_t cp) {
  if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) return static_cast<int>(cp);
  for (int i = 0; i < 32; ++i) {
    if (kWindows1252High[i] == cp) return 0x80 + i;
  }
  return -1;
}

void PutWide(Sink<wchar_t>& sink, char32_t cp) {
  if constexpr (sizeof(wchar_t) == 2) {
    EncodeUtf16(cp, [&sink](uint32_t unit) { sink.Put(static_cast<wchar_t>(unit)); });
  } else {
    sink.Put(static_cast<wchar_t>(cp));
  }
}

// Decodes UTF-8 the way Windows does: each maximal subpart of an ill-formed
// sequence (an overlong or surrogate form, a truncated sequence, a byte that
// never starts one) becomes one U+FFFD, and decoding resumes at the byte that
// broke the sequence. Returns false at the first error when `strict`.
bool DecodeUtf8(const unsigned char* p, const unsigned char* end, bool strict, Sink<wchar_t>& sink) {
  while (p < end) {
    const unsigned lead = *p++;
    if (lead < 0x80) {
      sink.Put(static_cast<wchar_t>(lead));
      continue;
    }
    int trail;
    char32_t cp;
    unsigned low = 0x80;
    unsigned high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      trail = 1;
      cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      trail = 2;
      cp = lead & 0x0F;
      if (lead == 0xE0) low = 0xA0;   // overlong
      if (lead == 0xED) high = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      trail = 3;
      cp = lead & 0x07;
      if (lead == 0xF0) low = 0x90;   // overlong
      if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
    } else {
      trail = -1;
      cp = 0;
    }
    for (; trail > 0; --trail) {
      if (p == end || *p < low || *p > high) break;
      cp = (cp << 6) | (*p++ & 0x3F);
      low = 0x80;
      high = 0xBF;
    }
    if (trail != 0) {
      if (strict) return false;
      cp = kReplacementCharacter;
    }
    PutWide(sink, cp);
  }
  return true;
}

int ResolveLength(const wchar_t* text, int length) {
  // -1: through the terminator, which is converted too.
  return length == -1 ? static_cast<int>(std::char_traits<wchar_t>::length(text)) + 1 : length;
}

int ResolveLength(const char* text, int length) {
  return length == -1 ? static_cast<int>(std::char_traits<char>::length(text)) + 1 : length;
}

}  // namespace

int WideToMultiByte(uint32_t code_page, uint32_t flags, const wchar_t* text, int length, char* out,
                    int out_size) {
  Encoding encoding;
  if (text == nullptr || length == 0 || length < -1 || out_size < 0 || !EncodingOf(code_page, &encoding)) {
    return Fail(kErrorInvalidParameter);
  }
  // Windows takes only WC_ERR_INVALID_CHARS for UTF-8. Best fit is never
  // applied here, so for the ANSI code page 0 and WC_NO_BEST_FIT_CHARS behave
  // alike; the composition flags are not supported.
  const uint32_t allowed = encoding == Encoding::kUtf8 ? kWcErrInvalidChars : kWcNoBestFitChars;
  if ((flags & ~allowed) != 0) return Fail(kErrorInvalidFlags);
  const bool strict = (flags & kWcErrInvalidChars) != 0;

  length = ResolveLength(text, length);
  const wchar_t* p = text;
  const wchar_t* const end = text + length;
  Sink<char> sink(out_size != 0 ? out : nullptr, out_size);
  if (encoding == Encoding::kUtf8) {
    while (p < end) {
      if (UnitValue(*p) < 0x80) {
        sink.Put(static_cast<char>(*p++));
        continue;
      }
      const Utf16Char c = ReadWide(p, end);
      if (!c.valid && strict) return Fail(kErrorNoUnicodeTranslation);
      PutUtf8(sink, c.code_point);
    }
  } else {
    while (p < end) {
      const Utf16Char c = ReadWide(p, end);
      const int byte = c.valid ? ToWindows1252Byte(c.code_point) : -1;
      if (byte >= 0) {
        sink.Put(static_cast<char>(byte));
      } else {
        for (int i = 0; i < c.units; ++i) sink.Put(kAnsiDefaultChar);
      }
    }
  }
  return sink.Finish();
}

int MultiByteToWide(uint32_t code_page, uint32_t flags, const char* text, int length, wchar_t* out,
                    int out_size) {
  Encoding encoding;
  if (text == nullptr || length == 0 || length < -1 || out_size < 0 || !EncodingOf(code_page, &encoding)) {
    return Fail(kErrorInvalidParameter);
  }
  // Every Windows-1252 byte has a mapping, so MB_ERR_INVALID_CHARS never
  // fails there; the composition and glyph flags are not supported.
  const uint32_t allowed =
      encoding == Encoding::kUtf8 ? kMbErrInvalidChars : (kMbPrecomposed | kMbErrInvalidChars);
  if ((flags & ~allowed) != 0) return Fail(kErrorInvalidFlags);

  length = ResolveLength(text, length);
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  const auto* const end = p + length;
  Sink<wchar_t> sink(out_size != 0 ? out : nullptr, out_size);
  if (encoding == Encoding::kUtf8) {
    if (!DecodeUtf8(p, end, (flags & kMbErrInvalidChars) != 0, sink)) {
      return Fail(kErrorNoUnicodeTranslation);
    }
  } else {
    for (; p < end; ++p) {
      const unsigned byte = *p;
      sink.Put(static_cast<wchar_t>(byte >= 0x80 && byte < 0xA0 ? kWindows1252High[byte - 0x80] : byte));
    }
  }
  return sink.Finish();
}

}  // namespace zel::platform
