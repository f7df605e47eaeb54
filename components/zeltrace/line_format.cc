#include "components/zeltrace/line_format.h"

#include <charconv>

#include "framework/utils/platform/hex.h"

namespace zel::log::detail {
namespace {

constexpr int64_t kUnitsPerMillisecond = 10000;
constexpr int64_t kMillisecondsPerDay = 86400000;

int64_t FloorDiv(int64_t value, int64_t divisor) {
  int64_t quotient = value / divisor;
  if ((value % divisor) < 0) --quotient;
  return quotient;
}

// Days since 1970-01-01 to a proleptic Gregorian date, without the C
// library's calendar functions (gmtime is not thread-safe, gmtime_r not portable).
void CivilFromDays(int64_t days, int64_t* year, unsigned* month, unsigned* day) {
  days += 719468;
  const int64_t era = FloorDiv(days, 146097);
  const unsigned day_of_era = static_cast<unsigned>(days - era * 146097);
  const unsigned year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const unsigned day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const unsigned shifted_month = (5 * day_of_year + 2) / 153;
  *day = day_of_year - (153 * shifted_month + 2) / 5 + 1;
  *month = shifted_month < 10 ? shifted_month + 3 : shifted_month - 9;
  *year = static_cast<int64_t>(year_of_era) + era * 400 + (*month <= 2 ? 1 : 0);
}

void AppendPadded(int64_t value, int width, std::string* out) {
  char digits[24];
  const auto result = std::to_chars(digits, digits + sizeof(digits), value);
  const int length = static_cast<int>(result.ptr - digits);
  if (length < width) out->append(static_cast<size_t>(width - length), '0');
  out->append(digits, result.ptr);
}

template <class Integer>
void AppendNumber(Integer value, std::string* out) {
  char digits[24];
  const auto result = std::to_chars(digits, digits + sizeof(digits), value);
  out->append(digits, result.ptr);
}

// Control characters would break the record into lines, or steer the
// terminal that shows the log (an escape sequence in a path or in a
// server's text), so each is written as a visible escape: "\n", "\r", "\t",
// "\xHH" for the other C0 controls and DEL, "\u00HH" for the C1 controls
// (UTF-8 C2 80 to C2 9F). Backslashes stay as they are: the module's paths
// are full of them.
void AppendOneLine(std::string_view text, std::string* out) {
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const bool c1 = c == 0xC2 && i + 1 < text.size() && (static_cast<unsigned char>(text[i + 1]) & 0xE0) == 0x80;
    if (c >= 0x20 && c != 0x7F && !c1) continue;
    out->append(text.data() + start, i - start);
    if (c1) {
      const unsigned char code = static_cast<unsigned char>(text[++i]);
      out->append("\\u00");
      out->push_back(platform::kUpperHexDigits<char>[code >> 4]);
      out->push_back(platform::kUpperHexDigits<char>[code & 0xF]);
    } else if (c == '\n') {
      out->append("\\n");
    } else if (c == '\r') {
      out->append("\\r");
    } else if (c == '\t') {
      out->append("\\t");
    } else {
      out->append("\\x");
      out->push_back(platform::kUpperHexDigits<char>[c >> 4]);
      out->push_back(platform::kUpperHexDigits<char>[c & 0xF]);
    }
    start = i + 1;
  }
  out->append(text.data() + start, text.size() - start);
}

}  // namespace

void AppendTimestamp(int64_t system_time, std::string* out) {
  const int64_t milliseconds = FloorDiv(system_time, kUnitsPerMillisecond);
  const int64_t days = FloorDiv(milliseconds, kMillisecondsPerDay);
  const int64_t of_day = milliseconds - days * kMillisecondsPerDay;
  int64_t year;
  unsigned month, day;
  CivilFromDays(days, &year, &month, &day);

  AppendPadded(year, 4, out);
  out->push_back('-');
  AppendPadded(month, 2, out);
  out->push_back('-');
  AppendPadded(day, 2, out);
  out->push_back('T');
  AppendPadded(of_day / 3600000, 2, out);
  out->push_back(':');
  AppendPadded(of_day / 60000 % 60, 2, out);
  out->push_back(':');
  AppendPadded(of_day / 1000 % 60, 2, out);
  out->push_back('.');
  AppendPadded(of_day % 1000, 3, out);
  out->push_back('Z');
}

void FormatLine(int64_t system_time, uint32_t thread_id, int level, const char* channel,
                std::string_view text, std::string* out) {
  out->clear();
  AppendTimestamp(system_time, out);
  out->push_back(' ');
  AppendNumber(thread_id, out);
  out->push_back(' ');
  AppendNumber(level, out);
  out->push_back(' ');
  if (channel != nullptr) AppendOneLine(channel, out);
  out->append(": ");
  AppendOneLine(text, out);
  out->push_back('\n');
}

}  // namespace zel::log::detail
