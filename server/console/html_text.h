// Text from endpoints and analysts, made safe to put in a console page: the
// HTML specials escaped, and everything that could make the page show a name
// other than the file's own shown visibly instead (bidi controls, invisible
// and zero-width characters, other controls, bytes that are not UTF-8), so
// that "invoice\u202Egpj.exe" reads as what it is.
//
// Pure functions; safe from any thread.
#pragma once

#include <string>

namespace pendra::server::console {

// An HTML fragment of `utf8`, for element content or a quoted attribute.
// Every code point the browser would not draw as itself becomes
// <span class="cp">U+XXXX</span> (in attributes, "[U+XXXX]"), an invalid
// byte <span class="cp">\xNN</span>.
std::string HtmlText(const std::string& utf8);
std::string HtmlAttribute(const std::string& utf8);

// Only the HTML specials escaped, nothing marked: for the value of a hidden
// field that the page must send back exactly as it came.
std::string HtmlEscaped(const std::string& text);

// Whether the code point is one that HtmlText marks.
bool IsHiddenCodePoint(char32_t code_point);

}  // namespace pendra::server::console
