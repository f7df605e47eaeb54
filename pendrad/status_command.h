// `pendrad status [--json] [--config FILE]`: the running daemon's figures,
// read from its status socket (the configuration's status_socket).
//
// Exit codes: 0 shown; 2 a bad command line or configuration; 3 no daemon
// runs there; 4 this user may not read the status (only root and the
// daemon's user may); 5 the daemon did not answer, or not with a status.
#pragma once

#include <string>

namespace pendrad {

int RunStatusCommand(const std::string& socket_path, bool json);

}  // namespace pendrad
