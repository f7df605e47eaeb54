/*
 * Holds one fault: Take copies it before counting down, so a count of 1 still yields one fault.
 */
#include "tools/incident-server/fault_plan.h"

namespace zel::tools {

void FaultPlan::Arm(const Fault& fault) {
  const bool arms = fault.kind != FaultKind::none && (!fault.count || *fault.count > 0);
  armed_ = arms ? fault : Fault{};
}

Fault FaultPlan::Take() {
  const Fault taken = armed_;
  if (armed_.count && --*armed_.count == 0) armed_ = Fault{};
  return taken;
}

}  // namespace zel::tools
