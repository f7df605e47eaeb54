/*
 * Asks the running daemon for its status over a Unix socket and prints it as received or as text.
 * Each way of failing has a message on standard error and an exit code: 3 for no daemon, 4 for no
 * permission, 5 for an unreadable answer. Standard output carries only a status.
 */
#include "pendrad/status_command.h"

#include <iostream>
#include <sstream>

#include <json/reader.h>

#include "pendrad/platform/status_socket.h"
#include "pendrad/status_report.h"
#include "pendrad/status_server.h"

namespace pendrad {

namespace {

constexpr int kAnswerTimeoutMs = 5000;

}  // namespace

int RunStatusCommand(const std::string& socket_path, bool json) {
  std::string text;
  std::string error;
  switch (platform::ReadStatus(socket_path, kAnswerTimeoutMs, &text, &error)) {
    case platform::StatusRead::ok:
      break;
    case platform::StatusRead::no_daemon:
      std::cerr << "pendrad status: no pendrad is running: nothing listens on " << socket_path << " (" << error
                << ")" << std::endl;
      return 3;
    case platform::StatusRead::not_allowed:
      std::cerr << "pendrad status: only root may read pendrad's status (" << socket_path << ": " << error << ")"
                << std::endl;
      return 4;
    case platform::StatusRead::failed:
      std::cerr << "pendrad status: cannot read the status from " << socket_path << ": " << error << std::endl;
      return 5;
  }
  // A refusal can also arrive as the answer itself. It is not a status, so it is caught by its
  // prefix before the parse, and only its first line is shown.
  if (text.rfind(kStatusRefusal, 0) == 0) {
    std::cerr << "pendrad status: the daemon " << text.substr(0, text.find('\n')) << std::endl;
    return 4;
  }
  Json::Value document;
  Json::CharReaderBuilder builder;
  std::string parse_error;
  std::istringstream in(text);
  if (!Json::parseFromStream(builder, in, &document, &parse_error) || !document.isObject()) {
    std::cerr << "pendrad status: " << socket_path << " answered with something that is not a status" << std::endl;
    return 5;
  }
  // Prints the daemon's own bytes rather than the parsed document, but only after they proved to
  // be a JSON object.
  if (json) {
    std::cout << text;
    return 0;
  }
  try {
    // An object can still hold values of the wrong type, on which jsoncpp's accessors throw.
    std::cout << StatusAsText(document);
  } catch (const Json::Exception&) {
    std::cerr << "pendrad status: " << socket_path << " answered with a status this program cannot read" << std::endl;
    return 5;
  }
  return 0;
}

}  // namespace pendrad
