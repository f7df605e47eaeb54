#include "tools/pendractl/pendra_host.h"

#include <filesystem>
#include <stdexcept>

#include "framework/utils/folder_chain.h"
#include "framework/utils/platform/environment.h"
#include "framework/utils/text.h"

namespace pendractl {

void UseDataFolder(const std::string& folder) {
  const std::filesystem::path root = std::filesystem::absolute(folder);
  // The platform makes its folders private to the user, whatever the umask.
  if (!zel::utils::create_folder_chain(zel::to_wide(root.string()))) {
    throw std::runtime_error("cannot create the data folder " + root.string());
  }
  using zel::platform::SetEnvironmentVariable;
  SetEnvironmentVariable("PENDRA_COMMON_APPDATA", root.string());
  SetEnvironmentVariable("PENDRA_SETTINGS_FILE", (root / "settings.json").string());
  SetEnvironmentVariable("PENDRA_REGISTRY_FILE", (root / "registry.json").string());
  SetEnvironmentVariable("PENDRA_LOG_FILE", (root / "logs" / "pendra.log").string());
}

PendraHost::PendraHost(const HostOptions& options) {
  if (!options.data_folder.empty()) UseDataFolder(options.data_folder);
  if (!library_.Open(options.library_path)) throw std::runtime_error(library_.error());
  using Acquire = std::shared_ptr<zel::pendra::IPendraModule> (*)();
  const auto acquire = reinterpret_cast<Acquire>(
      library_.Symbol("_ZN3zel6pendra6detail19AcquirePendraModuleEv"));
  if (!acquire) throw std::runtime_error(options.library_path + " does not export AcquirePendraModule");
  module_ = acquire();
  module_->Initialize(options.identity[0], options.identity[1], options.identity[2]);
}

PendraHost::~PendraHost() { module_.reset(); }

}  // namespace pendractl
