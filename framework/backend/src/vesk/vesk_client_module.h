// The Vesk client module: the process-wide object that creates Vesk clients,
// and its accessor.
//
// AcquireVeskClientModule may be called from any thread: the fast path reads
// the published reference; the module is created once, under a creation
// lock. After the library's static clean-up every acquisition throws.
#pragma once

#include <memory>
#include <string>

#include "framework/backend/src/vesk/vesk_client.h"
#include "framework/mi/module.h"

namespace zel::vesk {

class IVeskClientModule : public virtual mi::IModule {
 public:
  // A new client with the five identity strings, in this order.
  virtual std::shared_ptr<IVeskClient> CreateClient(const std::string& id1, const std::string& id2,
                                                    const std::string& product,
                                                    const std::string& version,
                                                    const std::string& client_identity) = 0;
};

class VeskClientModule : public mi::Module<IVeskClientModule> {
 public:
  std::shared_ptr<IVeskClient> CreateClient(const std::string& id1, const std::string& id2,
                                            const std::string& product, const std::string& version,
                                            const std::string& client_identity) override;
};

// The one VeskClientModule, created on first use. Throws
// fatal(marker) (code 0xC0000005) once the static clean-up has run.
std::shared_ptr<IVeskClientModule> AcquireVeskClientModule();

}  // namespace zel::vesk
