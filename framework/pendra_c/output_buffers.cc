/*
 * Copies text and bytes into raw allocations that a C host can own. The Put functions work out the
 * size first, fill a buffer held by a unique_ptr and give it up to the caller's pointer last, so
 * an exception on the way frees it. Text takes two passes, Utf8Size and then WriteUtf8, which must
 * be given the size the first one found. Allocation and release both use the global operator new
 * and delete, and must change together.
 */
#include "framework/pendra_c/output_buffers.h"

#include <climits>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>

#include "framework/utils/platform/codepage.h"

namespace zel::pendra_c {
namespace {

struct Release {
  void operator()(void* buffer) const { ::operator delete(buffer); }
};
using Buffer = std::unique_ptr<char, Release>;

Buffer Allocate(size_t size) { return Buffer(static_cast<char*>(::operator new(size))); }

// The UTF-8 size of `text`; a lone surrogate counts as U+FFFD, as it is
// written.
size_t Utf8Size(const std::wstring& text) {
  // ASCII text takes one byte a character, so its length is the answer without a conversion.
  bool ascii = true;
  for (wchar_t c : text) ascii &= static_cast<uint32_t>(c) < 0x80;
  if (ascii) return text.size();
  // The conversion takes its length as an int, and a longer text would be cut by the cast below.
  if (text.size() > static_cast<size_t>(INT_MAX)) throw std::length_error("text too long for UTF-8 conversion");
  return static_cast<size_t>(platform::WideToMultiByte(platform::kCodePageUtf8, 0, text.data(),
                                                       static_cast<int>(text.size()), nullptr, 0));
}

// Writes the `size` UTF-8 bytes of `text` (Utf8Size) at `out`.
void WriteUtf8(const std::wstring& text, size_t size, char* out) {
  // Equal sizes mean pure ASCII, as any other character needs more bytes than it has wide
  // characters: "é" is one character and two bytes.
  if (size == text.size()) {
    for (size_t i = 0; i < size; ++i) out[i] = static_cast<char>(text[i]);
  } else {
    platform::WideToMultiByte(platform::kCodePageUtf8, 0, text.data(), static_cast<int>(text.size()), out,
                              static_cast<int>(size));
  }
}

}  // namespace

void PutText(const std::wstring& text, char** out, size_t* length) {
  const size_t size = text.empty() ? 0 : Utf8Size(text);
  Buffer buffer = Allocate(size + 1);
  WriteUtf8(text, size, buffer.get());
  buffer.get()[size] = '\0';
  *length = size;
  *out = buffer.release();
}

void PutBytes(const std::vector<uint8_t>& bytes, uint8_t** out, size_t* length) {
  // Empty input still gets one byte, so the host receives a pointer that is not NULL, with length
  // 0.
  Buffer buffer = Allocate(bytes.empty() ? 1 : bytes.size());
  if (!bytes.empty()) std::memcpy(buffer.get(), bytes.data(), bytes.size());
  *length = bytes.size();
  *out = reinterpret_cast<uint8_t*>(buffer.release());
}

void PutTexts(const std::vector<std::wstring>& texts, pendra_text** out, size_t* count) {
  if (texts.empty()) {
    *out = nullptr;
    *count = 0;
    return;
  }
  std::vector<size_t> sizes;
  sizes.reserve(texts.size());
  size_t total = texts.size() * sizeof(pendra_text);
  for (const std::wstring& text : texts) {
    sizes.push_back(text.empty() ? 0 : Utf8Size(text));
    total += sizes.back() + 1;
  }
  // For "ab" and "c" this is two pendra_text, then 3 and 2 bytes with the zeros. The array comes
  // first because it needs the allocation's alignment; the bytes need none.
  Buffer buffer = Allocate(total);
  auto* array = reinterpret_cast<pendra_text*>(buffer.get());
  char* bytes = buffer.get() + texts.size() * sizeof(pendra_text);
  for (size_t i = 0; i < texts.size(); ++i) {
    WriteUtf8(texts[i], sizes[i], bytes);
    bytes[sizes[i]] = '\0';
    new (&array[i]) pendra_text{bytes, sizes[i]};
    bytes += sizes[i] + 1;
  }
  *count = texts.size();
  *out = reinterpret_cast<pendra_text*>(buffer.release());
}

}  // namespace zel::pendra_c

void pendra_free(void* buffer) { ::operator delete(buffer); }
