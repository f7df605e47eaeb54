/*
 * Turns a failed export lookup into an exception whose text tells a library that did not load from
 * one that lacks the name.
 */
#include "framework/utils/delay_loaded_function.h"

#include <string>

#include "framework/utils/platform/delay_loaded_library.h"
#include "framework/utils/platform/error_text.h"
#include "framework/utils/platform/last_error.h"
#include "framework/utils/text.h"
#include "zel/exceptions/error.h"

namespace zel::utils {
void* delay_loaded_export(platform::DelayLoadedLibrary& library, const char* name) {
  void* address = library.Find(name);
  if (address != nullptr) return address;
  // Read before the path is converted and the message built, as those steps may change the calling
  // thread's last error.
  const uint32_t code = platform::LastError();
  const std::string path = to_narrow(library.path());
  const std::string message = library.loaded()
                                  ? "Cannot find " + std::string(name) + " in " + path + ": " + platform::ErrorText(code)
                                  : "Cannot load " + path + ": " + platform::ErrorText(code);
  throw exceptions::error(static_cast<int32_t>(code), "%s", message.c_str());
}

}  // namespace zel::utils
