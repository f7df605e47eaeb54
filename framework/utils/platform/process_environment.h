// Setting the process's own environment (SetEnvironmentVariableW; setenv).
// Hosts and tests use it to point the layer at their folders before the
// module starts; not safe while other threads read the environment.
#pragma once

#include <string>

namespace zel::platform {

// An empty value removes the variable.
void SetEnvironmentVariable(const std::string& name, const std::string& value);

}  // namespace zel::platform
