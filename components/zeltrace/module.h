// The log module handed out by AcquireLogModule: one logger, settled from its
// configuration when the module is made, shared by every caller.
//
// Thread-safe: the logger reference never changes after construction.
#pragma once

#include <memory>

#include "components/zeltrace/log_config.h"
#include "components/zeltrace/logger.h"
#include "zel/log/log_module.h"

namespace zel::log::detail {

class LogModule : public ILogModule {
 public:
  explicit LogModule(const LogConfig& config) : logger_(Logger::Create(config)) {}

  void GetLogger(std::shared_ptr<ILogger>& logger) override { logger = logger_; }

  // Closes the logger's file, if it has one; the next line opens it again.
  void CloseFile() {
    if (logger_) logger_->CloseFile();
  }

 private:
  const std::shared_ptr<Logger> logger_;
};

}  // namespace zel::log::detail
