// The C interface's arguments, checked and turned into the module's types.
// Each check throws ArgumentError (call_status.h) naming the argument: code
// 87 for a NULL pointer, a bad length or a value out of range, 1113 for text
// that is not well-formed UTF-8.
//
// Stateless; safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "zel/pendra/classification.h"
#include "zel/pendra/pendra_entry.h"

namespace zel::pendra_c {

// Throws unless `pointer` is set.
void Require(const void* pointer, const char* name);

// The 32 bytes of a file's hash.
pendra::Hash HashArgument(const uint8_t* hash, size_t length);

// UTF-8 text of `length` bytes; NULL with 0 is the empty text. Ill-formed
// UTF-8 (overlong forms, surrogates, code points above U+10FFFF, cut
// sequences) is refused rather than replaced, so that what the module
// stores is what the host meant.
std::wstring TextArgument(const char* text, size_t length, const char* name);

// Bytes at `data`; NULL only with 0.
void RequireData(const void* data, size_t size, const char* name);

// A verdict the entry file can keep: Undetermined to Suspicious.
pendra::Classification ClassificationArgument(int32_t classification);

}  // namespace zel::pendra_c
