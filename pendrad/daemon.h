// The daemon's life: the group and its marks, the module, the decision
// workers and the verdict watch, until SIGTERM or SIGINT; then everything
// pending is answered and the group closed. SIGHUP reads `config_path`
// again (reloader.h).
#pragma once

#include <string>

#include "pendrad/config.h"

namespace pendrad {

// The exit code: 0 stopped, 1 could not start or the group failed (the
// reason logged).
int RunDaemon(const Config& config, const std::string& config_path);

}  // namespace pendrad
