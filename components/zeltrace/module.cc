#include "components/zeltrace/module.h"

namespace zel::log::detail {

std::shared_ptr<ILogModule> AcquireLogModule() {
  // Made once and never destroyed, so that objects torn down at process
  // exit can still log; callers pay one reference-count increment per line.
  static const std::shared_ptr<ILogModule>* const module =
      new std::shared_ptr<ILogModule>(std::make_shared<LogModule>(LogConfig::FromProcessEnvironment()));
  return *module;
}

}  // namespace zel::log::detail
