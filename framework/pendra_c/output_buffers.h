// The buffers the C interface hands out: text, bytes and text arrays, each
// one allocation that the host releases with pendra_free. The Put functions
// set the caller's output pointers only once the buffer is complete, and
// throw std::bad_alloc when it cannot be had.
//
// Stateless; safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "zel/pendra/pendra_c.h"

namespace zel::pendra_c {

// `text` as UTF-8 with a terminating zero that `*length` does not count.
void PutText(const std::wstring& text, char** out, size_t* length);

void PutBytes(const std::vector<uint8_t>& bytes, uint8_t** out, size_t* length);

// One buffer: the array of `texts.size()` pendra_text, then their UTF-8
// bytes. NULL for no texts.
void PutTexts(const std::vector<std::wstring>& texts, pendra_text** out, size_t* count);

}  // namespace zel::pendra_c
