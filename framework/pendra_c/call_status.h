// How a call of the C interface ends: every entry point runs its work through
// Guarded, which turns whatever the work throws into a pendra_status and the
// caller's error record, so that no exception crosses into C.
//
// Stateless; safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "zel/pendra/pendra_c.h"

namespace zel::pendra_c {

// A call refused before it reached the module: a NULL pointer, a bad hash
// length, text that is not UTF-8, a classification out of range.
class ArgumentError {
 public:
  ArgumentError(int32_t code, std::string message) : code_(code), message_(std::move(message)) {}
  int32_t code() const { return code_; }
  const std::string& message() const { return message_; }

 private:
  int32_t code_;
  std::string message_;
};

// Fills `error` (NULL: nothing) with `code` and `message`, cut to fit at a
// UTF-8 character boundary.
void SetError(pendra_error* error, int32_t code, const char* message) noexcept;

// The status and error record of the exception being handled; only inside
// a catch block.
pendra_status StatusOfCurrentException(pendra_error* error) noexcept;

// Runs `work`: PENDRA_OK with a cleared record, or the status of what it threw.
template <typename Work>
pendra_status Guarded(pendra_error* error, Work&& work) noexcept {
  try {
    work();
  } catch (...) {
    return StatusOfCurrentException(error);
  }
  SetError(error, 0, "");
  return PENDRA_OK;
}

}  // namespace zel::pendra_c
