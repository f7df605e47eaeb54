// The host side of pendractl: points the library at a data folder, loads
// libpendra through its exported accessor and initialises the module, the
// way a product's service does.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>

#include "framework/utils/platform/shared_library.h"
#include "zel/pendra/pendra_module.h"

namespace pendractl {

struct HostOptions {
  std::string library_path;  // libpendra
  std::string data_folder;   // empty: the machine's own folders
  std::wstring identity[3] = {L"pendractl", L"1", L"pendractl"};
};

// Everything under one folder of the user's choice: the common application
// data folder (so the product data folder, the entries and the submissions),
// the settings file, the machine registry file and the log.
void UseDataFolder(const std::string& folder);

// An error of the module while it was being started, its message copied out
// of the library: the library's own exception cannot outlive its unload.
struct ModuleError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The module's exceptions are objects of the library: whoever catches one
// must read it while the host still lives.
class PendraHost {
 public:
  // Throws std::runtime_error when the library cannot be loaded, ModuleError
  // when the module fails to start.
  explicit PendraHost(const HostOptions& options);
  ~PendraHost();

  zel::pendra::IPendraModule& module() { return *module_; }

 private:
  zel::platform::SharedLibrary library_;
  std::shared_ptr<zel::pendra::IPendraModule> module_;
};

}  // namespace pendractl
