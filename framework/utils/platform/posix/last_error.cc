/*
 * Keeps one last error code for each thread, so threads cannot overwrite each other's.
 */
#include "framework/utils/platform/last_error.h"

namespace zel::platform {
namespace {

thread_local uint32_t t_last_error = kErrorSuccess;

}  // namespace

uint32_t LastError() { return t_last_error; }

void SetLastError(uint32_t code) { t_last_error = code; }

}  // namespace zel::platform
