/*
 * Each function checks one raw argument of a C call and either returns it in the module's type or
 * throws an ArgumentError whose message starts with the argument's name. The checks run before any
 * value is read or narrowed, and text is converted in two passes, one to measure and one to fill.
 */
#include "framework/pendra_c/arguments.h"

#include <climits>

#include "framework/pendra_c/call_status.h"
#include "framework/utils/platform/ascii_copy.h"
#include "framework/utils/platform/codepage.h"
#include "framework/utils/platform/last_error.h"

namespace zel::pendra_c {
namespace {

// MB_ERR_INVALID_CHARS: the converter fails on ill-formed input instead of
// putting U+FFFD in its place.
constexpr uint32_t kRefuseIllFormedText = 0x08;
constexpr int32_t kInvalidParameter = static_cast<int32_t>(platform::kErrorInvalidParameter);
constexpr int32_t kNoUnicodeTranslation = 1113;

// Being noreturn, it lets the callers carry on below a failed check without a return of their own.
// `why` begins with a space, giving "hash is NULL".
[[noreturn]] void Refuse(int32_t code, const char* name, const char* why) {
  throw ArgumentError(code, std::string(name) + why);
}

}  // namespace

void Require(const void* pointer, const char* name) {
  if (pointer == nullptr) Refuse(kInvalidParameter, name, " is NULL");
}

pendra::Hash HashArgument(const uint8_t* hash, size_t length) {
  Require(hash, "hash");
  if (length != PENDRA_HASH_SIZE) {
    throw ArgumentError(kInvalidParameter, "hash has " + std::to_string(length) + " bytes, not 32");
  }
  return pendra::Hash(hash, hash + length);
}

std::wstring TextArgument(const char* text, size_t length, const char* name) {
  std::wstring result;
  // Comes before the pointer check, so the pointer is not looked at when the length is 0.
  if (length == 0) return result;
  RequireData(text, length, name);
  // The converter counts in int, so this must precede the cast below, which could otherwise turn a
  // huge length negative.
  if (length > static_cast<size_t>(INT_MAX)) Refuse(kInvalidParameter, name, " is too long");
  if (platform::CopyIfAscii(text, length, &result)) return result;
  const int count = static_cast<int>(length);
  // With no output buffer the call only measures: the two bytes C3 A9 give a size of 1. The input
  // is not empty here, so a size of 0 can only mean failure.
  const int size = platform::MultiByteToWide(platform::kCodePageUtf8, kRefuseIllFormedText, text, count, nullptr, 0);
  if (size <= 0) Refuse(kNoUnicodeTranslation, name, " is not UTF-8");
  result.resize(static_cast<size_t>(size));
  platform::MultiByteToWide(platform::kCodePageUtf8, kRefuseIllFormedText, text, count, result.data(), size);
  return result;
}

void RequireData(const void* data, size_t size, const char* name) {
  if (data == nullptr && size != 0) Refuse(kInvalidParameter, name, " is NULL with a nonzero length");
}

pendra::Classification ClassificationArgument(int32_t classification) {
  // Compared as an integer before the cast, so no Classification outside the enumerators is ever
  // produced.
  if (classification < pendra::Undetermined || classification > pendra::Suspicious) {
    throw ArgumentError(kInvalidParameter,
                        "classification " + std::to_string(classification) + " is outside 0 to 3");
  }
  return static_cast<pendra::Classification>(classification);
}

}  // namespace zel::pendra_c
