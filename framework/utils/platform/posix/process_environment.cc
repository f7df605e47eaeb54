/*
 * Sets a variable for the whole process, replacing an old value; an empty value removes it.
 */
#include "framework/utils/platform/process_environment.h"

#include <stdlib.h>

namespace zel::platform {

void SetEnvironmentVariable(const std::string& name, const std::string& value) {
  if (value.empty()) {
    unsetenv(name.c_str());
  } else {
    setenv(name.c_str(), value.c_str(), 1);
  }
}

}  // namespace zel::platform
