#include "tools/pendractl/ui_command.h"

#include <chrono>
#include <condition_variable>
#include <iostream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "framework/utils/platform/end_process.h"
#include "framework/utils/platform/stop_request.h"
#include "tools/pendractl/file_digest.h"
#include "tools/pendractl/ui_server.h"
#include "tools/pendractl/ui_token.h"

namespace pendractl {
namespace {

// What a stop request may wait for: the server's own threads end at once,
// but a push sweep under way runs inside the module, which a host cannot
// cut short, and on a large store lasts minutes.
constexpr std::chrono::milliseconds kStopWaitsAtMost{1500};

// Stops the server; true when it stopped within kStopWaitsAtMost. Otherwise
// the stop goes on in a thread of its own, which the caller must not wait
// for.
bool StoppedInTime(UiServer& server) {
  struct Progress {
    std::mutex mutex;
    std::condition_variable changed;
    bool stopped = false;
  };
  auto progress = std::make_shared<Progress>();
  std::thread stopper([&server, progress] {
    server.Stop();
    std::lock_guard<std::mutex> lock(progress->mutex);
    progress->stopped = true;
    progress->changed.notify_all();
  });
  std::unique_lock<std::mutex> lock(progress->mutex);
  if (!progress->changed.wait_for(lock, kStopWaitsAtMost, [&] { return progress->stopped; })) {
    stopper.detach();
    return false;
  }
  lock.unlock();
  stopper.join();
  return true;
}

}  // namespace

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
  if (!StoppedInTime(server)) {
    // The sweep's thread is inside the module: unloading it or destroying
    // what the sweep uses would pull it from under that thread. The module
    // saves an entry by replacing its file whole, so ending the process
    // mid-sweep leaves every entry as it was or as it was saved; the
    // entries not reached yet are checked by the next sweep.
    std::cerr << "pendractl: stopped during a push sweep; the entries it had not checked yet wait for the next one"
              << std::endl;
    std::cout.flush();
    zel::platform::EndProcessNow(0);
  }
  return 0;
}

}  // namespace pendractl
