// The daemon as a host of the pendra module: points the library at the
// configured store (PENDRA_COMMON_APPDATA, PENDRA_SETTINGS_FILE,
// PENDRA_REGISTRY_FILE, PENDRA_LOG_FILE), writes the back end's address and
// the submitter's folder into the module's settings as `pendractl init`
// does, and starts the module.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <zel/pendra/pendra_module.h>

#include "pendrad/config.h"

namespace pendrad {

class ModuleHost {
 public:
  // Throws std::runtime_error naming what failed.
  explicit ModuleHost(const Config& config);
  ~ModuleHost();

  zel::pendra::IPendraModule& module() { return *module_; }
  // The module's analysis time-out as its settings give it.
  int32_t timeout_minutes() const { return timeout_minutes_; }
  // The client identity the module sends the back end.
  const std::string& identity() const { return identity_; }
  // The fleet token the module sends, as its settings hold it; empty: none.
  const std::string& fleet_token() const { return fleet_token_; }

 private:
  std::shared_ptr<zel::pendra::IPendraModule> module_;
  int32_t timeout_minutes_ = 360;
  std::string identity_;
  std::string fleet_token_;
};

}  // namespace pendrad
