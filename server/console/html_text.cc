#include "server/console/html_text.h"

#include <cstdint>

#include "framework/utils/platform/format.h"

namespace pendra::server::console {
namespace {

// The code point at `text[i]` and its length, or a length of 0 for a byte
// that starts no valid UTF-8 sequence (overlong forms and surrogates count
// as invalid).
char32_t Decode(const std::string& text, size_t i, size_t* length) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char first = byte(i);
  *length = 0;
  if (first < 0x80) {
    *length = 1;
    return first;
  }
  size_t count;
  char32_t value;
  char32_t minimum;
  if ((first & 0xE0) == 0xC0) {
    count = 2, value = first & 0x1F, minimum = 0x80;
  } else if ((first & 0xF0) == 0xE0) {
    count = 3, value = first & 0x0F, minimum = 0x800;
  } else if ((first & 0xF8) == 0xF0) {
    count = 4, value = first & 0x07, minimum = 0x10000;
  } else {
    return 0;
  }
  if (i + count > text.size()) return 0;
  for (size_t k = 1; k < count; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    value = (value << 6) | (byte(i + k) & 0x3F);
  }
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  *length = count;
  return value;
}

// Appends the entity of an HTML special; false for any other character.
bool AppendEntity(char c, std::string* out) {
  switch (c) {
    case '&':
      *out += "&amp;";
      return true;
    case '<':
      *out += "&lt;";
      return true;
    case '>':
      *out += "&gt;";
      return true;
    case '"':
      *out += "&quot;";
      return true;
    case '\'':
      *out += "&#39;";
      return true;
  }
  return false;
}

std::string Marker(const std::string& text, bool attribute) {
  return attribute ? std::string("[") + text + "]" : std::string("<span class=\"cp\">") + text + "</span>";
}

std::string Render(const std::string& utf8, bool attribute) {
  std::string out;
  out.reserve(utf8.size() + utf8.size() / 8);
  for (size_t i = 0; i < utf8.size();) {
    size_t length = 0;
    const char32_t code_point = Decode(utf8, i, &length);
    if (length == 0) {
      out += Marker(zel::platform::FormatNarrow("\\x%02X", static_cast<unsigned>(static_cast<unsigned char>(utf8[i]))),
                    attribute);
      ++i;
      continue;
    }
    if (IsHiddenCodePoint(code_point)) {
      out += Marker(zel::platform::FormatNarrow("U+%04X", static_cast<unsigned>(code_point)), attribute);
    } else if (code_point >= 0x80 || !AppendEntity(static_cast<char>(code_point), &out)) {
      out.append(utf8, i, length);
    }
    i += length;
  }
  return out;
}

}  // namespace

bool IsHiddenCodePoint(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) ||    // C0, DEL and C1 controls
         c == 0x00AD || c == 0x034F || c == 0x061C ||  // soft hyphen, grapheme joiner, Arabic letter mark
         c == 0x115F || c == 0x1160 || c == 0x17B4 || c == 0x17B5 || c == 0x180E ||
         (c >= 0x200B && c <= 0x200F) ||  // zero-width spaces and joiners, LRM, RLM
         (c >= 0x2028 && c <= 0x202E) ||  // line and paragraph separators, bidi embeddings and overrides
         (c >= 0x2060 && c <= 0x206F) ||  // word joiner, invisible operators, bidi isolates
         c == 0x3164 || c == 0xFEFF || c == 0xFFA0 || (c >= 0xFFF0 && c <= 0xFFFB) ||
         (c >= 0xE0000 && c <= 0xE0FFF);  // tags and variation selectors supplement
}

std::string HtmlEscaped(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (!AppendEntity(c, &out)) out += c;
  }
  return out;
}

std::string HtmlText(const std::string& utf8) { return Render(utf8, false); }
std::string HtmlAttribute(const std::string& utf8) { return Render(utf8, true); }

}  // namespace pendra::server::console
