// A subscription to one of the module's signals. The host owns it through
// std::unique_ptr; destroying it ends the subscription. Disconnect may be
// called from any thread, any number of times, also after the module is gone.
#pragma once

#include "zel/mi/exportable.h"

namespace zel::mi {

class IEventConnection : public virtual IExportable {
 public:
  virtual void Disconnect() = 0;
};

}  // namespace zel::mi
