// Text of an entry (a path, a signer) as pendractl shows it to people:
// characters that change how the rest reads without being seen themselves
// are shown as a mark, "<U+202E>", so that "invoice<U+202E>gpj.exe" cannot
// pass for "invoiceexe.jpg". Marked are the C0 and C1 controls and DEL,
// the bidi controls (embeddings, overrides, isolates, marks), zero-width
// and other invisible format characters, line and paragraph separators,
// the byte order mark, tag characters and code points that are no
// characters (surrogates, beyond U+10FFFF). Everything else, other scripts
// and accents included, stays as it is. JSON output keeps the exact text.
//
// Stateless and thread-safe.
#pragma once

#include <string>

namespace pendractl {

// Whether `code_point` is one that VisibleText marks.
bool IsHiddenCodePoint(char32_t code_point);

// UTF-8 of `text` with every hidden code point marked.
std::string VisibleText(const std::wstring& text);

}  // namespace pendractl
