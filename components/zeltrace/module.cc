#include "components/zeltrace/module.h"

#include <atomic>

#include "components/zeltrace/start_up_notices.h"

namespace zel::log::detail {
namespace {

// The log module reads its limits from the settings library while it is
// made. Should that library log, its lines come back here on the same
// thread before the module exists: they get a module without a logger (and
// are dropped) instead of waiting for the module's own making.
thread_local bool making_module = false;

class NoLogModule : public ILogModule {
 public:
  void GetLogger(std::shared_ptr<ILogger>& logger) override { logger.reset(); }
};

// The process's module once it is made and logs to its configuration;
// null before, and for a module that logs nothing.
std::atomic<LogModule*> g_log_module{nullptr};

// A module that cannot be made (no memory) logs nothing, rather than
// failing every operation that logs.
ILogModule* MakeModule() {
  struct Making {
    Making() { making_module = true; }
    ~Making() { making_module = false; }
  } making;
  try {
    const LogConfig config = LogConfig::FromProcessEnvironment();
    LogModule* module = new LogModule(config);
    std::shared_ptr<ILogger> logger;
    module->GetLogger(logger);
    WriteStartUpNotices(config, logger.get(), MissingProcessSettingsFile);
    g_log_module.store(module, std::memory_order_release);
    return module;
  } catch (...) {
    return new NoLogModule();
  }
}

}  // namespace

std::shared_ptr<ILogModule> AcquireLogModule() {
  if (making_module) return std::make_shared<NoLogModule>();
  // Made once and never destroyed, so that objects torn down at process
  // exit can still log; callers pay one reference-count increment per line.
  static const std::shared_ptr<ILogModule>* const module =
      new std::shared_ptr<ILogModule>(MakeModule());
  return *module;
}

void CloseLogFile() {
  if (LogModule* module = g_log_module.load(std::memory_order_acquire)) module->CloseFile();
}

}  // namespace zel::log::detail
