#include "tools/pendractl/ui_command.h"

#include <iostream>
#include <stdexcept>

#include "framework/utils/platform/stop_request.h"
#include "tools/pendractl/file_digest.h"
#include "tools/pendractl/ui_server.h"
#include "tools/pendractl/ui_token.h"

namespace pendractl {

int ServeUi(zel::pendra::IPendraModule& module, uint16_t port, std::chrono::milliseconds interval,
            unsigned sweep_multiple) {
  // Before the server's threads start, which must not take the requests.
  zel::platform::CatchStopRequests();
  UiServerOptions options;
  options.port = port;
  options.interval = interval;
  options.sweep_multiple = sweep_multiple;
  options.token = NewUiToken();
  UiServer server(module, options);
  try {
    server.Start();
  } catch (const std::runtime_error& e) {
    throw InputError(e.what());  // the port asked for is taken or not ours to take
  }
  // Scripts read the first line to find the page; it must not wait in a buffer.
  std::cout << server.url() << std::endl;
  std::cerr << "pendractl: serving the page on 127.0.0.1:" << server.port() << " until interrupted\n";
  zel::platform::WaitForStopRequest(zel::platform::kWaitForever);
  server.Stop();
  return 0;
}

}  // namespace pendractl
