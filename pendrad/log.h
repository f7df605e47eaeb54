// The daemon's log lines, on standard error (the journal under systemd).
// Only the decision workers and the verdict watch write here, never the
// thread that reads events: a log that blocks must not hold an execution.
#pragma once

#include <string>

namespace pendrad {

void Log(const std::string& line);

}  // namespace pendrad
