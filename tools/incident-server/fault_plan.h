// The fault armed for one endpoint of the incident server, counted down
// request by request when it was armed for the next N requests only.
//
// A plain value type, not synchronised; the server guards it with its lock.
#pragma once

#include "tools/incident-server/fault.h"

namespace zel::tools {

class FaultPlan {
 public:
  // Replaces the armed fault; FaultKind::none disarms. A count of 0 arms
  // nothing.
  void Arm(const Fault& fault);

  // The fault for the request at hand (kind none when disarmed); a counted
  // fault is disarmed once its last request took it.
  Fault Take();

  const Fault& armed() const { return armed_; }

 private:
  Fault armed_;
};

}  // namespace zel::tools
