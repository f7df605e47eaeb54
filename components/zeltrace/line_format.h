// The text of one log line, UTF-8:
//
//   2026-12-22T14:18:56.123Z 4242 1 pendra: File enabled. Hash: 00FF...
//
// the UTC time with milliseconds, the thread id, the level, the channel and
// the text, ending with "\n". A control character inside the channel or
// the text is written as an escape ("\n", "\r", "\t", "\x1B", "\u009B":
// backslash and letters) so that every record stays one line and shows as
// written.
// Stateless and thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zel::log::detail {

// `system_time` in 100-ns units since 1970-01-01 00:00 UTC, as
// "YYYY-MM-DDTHH:MM:SS.mmmZ".
void AppendTimestamp(int64_t system_time, std::string* out);

// Replaces `out` with the whole line; `channel` may be null.
void FormatLine(int64_t system_time, uint32_t thread_id, int level, const char* channel,
                std::string_view text, std::string* out);

}  // namespace zel::log::detail
