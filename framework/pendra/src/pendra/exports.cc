// The library's only two entry points.
#include "framework/pendra/src/pendra/globals.h"
#include "zel/pendra/pendra_module.h"

namespace zel::pendra::detail {

std::shared_ptr<IPendraModule> AcquirePendraModule() { return GlobalsObject::get().module; }

}  // namespace zel::pendra::detail

extern "C" zel::pendra::IPendraModule* AcquirePendraModuleRaw() {
  return zel::pendra::detail::GlobalsObject::get().module.get();
}
