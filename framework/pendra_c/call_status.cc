/*
 * Turns the exception in flight into a status and a caller's error record. The catch clauses pick
 * the status and the code, and SetError copies the text into the record's fixed buffer, so nothing
 * in the record points into the exception once it is gone.
 */
#include "framework/pendra_c/call_status.h"

#include <cstring>
#include <exception>
#include <new>

#include "framework/utils/platform/last_error.h"
#include "zel/exceptions/error.h"

namespace zel::pendra_c {

void SetError(pendra_error* error, int32_t code, const char* message) noexcept {
  if (error == nullptr) return;
  error->code = code;
  const size_t length = std::strlen(message);
  // At most one byte less than the buffer is kept, which leaves room for the terminator.
  size_t kept = length < PENDRA_ERROR_MESSAGE_SIZE ? length : PENDRA_ERROR_MESSAGE_SIZE - 1;
  // A cut inside a multi-byte character drops the whole character.
  if (kept < length) {
    while (kept > 0 && (static_cast<unsigned char>(message[kept]) & 0xC0) == 0x80) --kept;
  }
  std::memcpy(error->message, message, kept);
  error->message[kept] = '\0';
}

pendra_status StatusOfCurrentException(pendra_error* error) noexcept {
  // The order matters: the module's two types and bad_alloc before the
  // std::exception they derive from.
  try {
    // Rethrows the exception the caller is handling so that the clauses below can sort it by type.
    // With none being handled, this statement ends the process through std::terminate.
    throw;
  } catch (const ArgumentError& e) {
    SetError(error, e.code(), e.message().c_str());
    return PENDRA_ARGUMENT_ERROR;
  } catch (const exceptions::error& e) {
    SetError(error, e.code(), e.what());
    return PENDRA_MODULE_ERROR;
  } catch (const exceptions::fatal& e) {
    SetError(error, e.code(), e.what());
    return PENDRA_FATAL;
  } catch (const std::bad_alloc&) {
    // A fixed text, so reporting the shortage needs no further memory.
    SetError(error, static_cast<int32_t>(platform::kErrorNotEnoughMemory), "out of memory");
    return PENDRA_OUT_OF_MEMORY;
  } catch (const std::exception& e) {
    // Exceptions of this kind carry no code of their own; -1 stands in for it.
    SetError(error, -1, e.what());
    return PENDRA_OTHER_ERROR;
  } catch (...) {
    SetError(error, -1, "unknown exception");
    return PENDRA_OTHER_ERROR;
  }
}

}  // namespace zel::pendra_c
