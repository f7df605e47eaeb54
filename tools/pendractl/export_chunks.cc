/*
 * Cuts the text of an array into runs of whole objects by tracking strings and nesting, without
 * parsing values. The position stays in the instance between calls to Next, so each call resumes
 * after the last object taken. A malformed spot throws when a call reaches it, possibly after
 * earlier runs were handed out; text after the closing bracket is not looked at.
 */
#include "tools/pendractl/export_chunks.h"

#include <stdexcept>

namespace pendractl {
namespace {

[[noreturn]] void NotAnArray(size_t at) {
  throw std::runtime_error("the module's export is not an array of entries (at character " + std::to_string(at) + ")");
}

}  // namespace

void ExportChunks::SkipSpace() {
  while (at_ < text_.size() && (text_[at_] == L' ' || text_[at_] == L'\n' || text_[at_] == L'\r' || text_[at_] == L'\t')) {
    ++at_;
  }
}

bool ExportChunks::Next(size_t most, std::wstring* chunk) {
  if (!opened_) {
    SkipSpace();
    if (at_ == text_.size() || text_[at_] != L'[') NotAnArray(at_);
    ++at_;
    opened_ = true;
  }
  chunk->assign(1, L'[');
  size_t taken = 0;
  while (taken < most) {
    SkipSpace();
    if (at_ == text_.size()) NotAnArray(at_);
    // The bracket is not consumed, so a further call stops here again and returns false.
    if (text_[at_] == L']') break;
    if (!first_) {
      if (text_[at_] != L',') NotAnArray(at_);
      ++at_;
      SkipSpace();
    }
    if (at_ == text_.size() || text_[at_] != L'{') NotAnArray(at_);
    first_ = false;
    // One object, to the brace that closes it: braces and brackets inside
    // strings (a path may hold any) do not count.
    const size_t start = at_;
    size_t depth = 0;
    bool in_string = false;
    for (; at_ < text_.size(); ++at_) {
      const wchar_t c = text_[at_];
      if (in_string) {
        if (c == L'\\') {
          // Skips the escaped character, so an escaped quote does not end the string. After a
          // trailing backslash this steps past the end of the text, hence >= in the check after
          // the loop.
          ++at_;
        } else if (c == L'"') {
          in_string = false;
        }
      } else if (c == L'"') {
        in_string = true;
      } else if (c == L'{' || c == L'[') {
        ++depth;
      } else if (c == L'}' || c == L']') {
        if (--depth == 0) break;
      }
    }
    if (at_ >= text_.size()) NotAnArray(start);
    ++at_;
    if (taken > 0) chunk->push_back(L',');
    chunk->append(text_, start, at_ - start);
    ++taken;
  }
  if (taken == 0) return false;
  chunk->push_back(L']');
  return true;
}

}  // namespace pendractl
