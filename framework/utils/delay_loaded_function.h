// The exports of a library that a binary loads on first use
// (platform/delay_loaded_library.h), as functions its callers call, with
// the failure to reach one as the module's own error. Thread-safe.
#pragma once

namespace zel::platform {
class DelayLoadedLibrary;
}

namespace zel::utils {

// The address of the export `name` of `library`. Throws exceptions::error
// when the library cannot be loaded, with the loader's code (126 for a
// missing file) and "Cannot load <path>: <the system's text>", or when it
// lacks the export, with the code (127) and "Cannot find <name> in <path>: <text>".
void* delay_loaded_export(platform::DelayLoadedLibrary& library, const char* name);

// The same, as the function type the export has.
template <typename Function>
Function delay_loaded_function(platform::DelayLoadedLibrary& library, const char* name) {
  return reinterpret_cast<Function>(delay_loaded_export(library, name));
}

}  // namespace zel::utils
