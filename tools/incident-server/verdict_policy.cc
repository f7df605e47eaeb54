/*
 * Looks up a hash's verdict; an override of "never" also beats the common one.
 */
#include "tools/incident-server/verdict_policy.h"

namespace zel::tools {

Verdict VerdictPolicy::For(const std::string& hash) const {
  const auto found = overrides_.find(hash);
  return found != overrides_.end() ? found->second : for_all_;
}

}  // namespace zel::tools
