/*
 * Brings the module up in this process and takes it down again. A non-empty data folder is first
 * turned into environment variables, which are process-wide, so two hosts with different folders
 * would overwrite each other's. Only then is the library opened, its accessor looked up and the
 * module initialised.
 */
#include "tools/pendractl/pendra_host.h"

#include <new>
#include <stdexcept>

#include "framework/utils/folder_chain.h"
#include "framework/utils/platform/environment.h"
#include "framework/utils/text.h"
#include "tools/pendractl/paths.h"

namespace pendractl {

void UseDataFolder(const std::string& folder) {
  const std::string root = AbsolutePath(folder);
  // The platform makes its folders private to the user, whatever the umask.
  if (!zel::utils::create_folder_chain(zel::to_wide(root))) {
    throw std::runtime_error("cannot create the data folder " + root);
  }
  using zel::platform::SetEnvironmentVariable;
  SetEnvironmentVariable("PENDRA_COMMON_APPDATA", root);
  SetEnvironmentVariable("PENDRA_SETTINGS_FILE", JoinPath(root, "settings.json"));
  SetEnvironmentVariable("PENDRA_REGISTRY_FILE", JoinPath(root, "registry.json"));
  // For root /home/u/d the log is /home/u/d/logs/pendra.log.
  SetEnvironmentVariable("PENDRA_LOG_FILE", JoinPath(JoinPath(root, "logs"), "pendra.log"));
}

PendraHost::PendraHost(const HostOptions& options) {
  if (!options.data_folder.empty()) UseDataFolder(options.data_folder);
  if (!library_.Open(options.library_path)) throw std::runtime_error(library_.error());
  using Acquire = std::shared_ptr<zel::pendra::IPendraModule> (*)();
  // The mangled name does not encode the return type, so a mismatch with Acquire would go
  // unnoticed here.
  const auto acquire = reinterpret_cast<Acquire>(
      library_.Symbol("_ZN3zel6pendra6detail19AcquirePendraModuleEv"));
  if (!acquire) throw std::runtime_error(options.library_path + " does not export AcquirePendraModule");
  try {
    module_ = acquire();
    module_->Initialize(options.identity[0], options.identity[1], options.identity[2]);
  } catch (const std::bad_alloc&) {
    // This handler must precede std::exception, the base of bad_alloc. A new object is thrown
    // because the caught one may belong to the library.
    module_.reset();
    throw std::bad_alloc();  // told as such, not as the module's error
  } catch (const std::exception& e) {
    module_.reset();
    throw ModuleError(e.what());  // while the library that made `e` is loaded
  } catch (...) {
    module_.reset();
    throw ModuleError("the module failed to start");
  }
}

// The module's code lives in library_, so it is released first.
PendraHost::~PendraHost() { module_.reset(); }

}  // namespace pendractl
