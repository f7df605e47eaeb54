#include "server/console/login_lockout.h"

namespace pendra::server::console {

std::optional<uint64_t> LockedUntil(const FailedLogins& failures, const LockoutPolicy& policy, uint64_t now_ms) {
  if (failures.count < policy.max_failures) return std::nullopt;
  const uint64_t until = failures.last_ms + policy.lockout_ms;
  // A clock set back must not lock an account for longer than the lockout.
  if (now_ms >= until || now_ms + policy.lockout_ms < until) return std::nullopt;
  return until;
}

FailedLogins AfterFailure(const FailedLogins& failures, const LockoutPolicy& policy, uint64_t now_ms) {
  // Tries while locked are refused unchecked and do not stretch the lockout.
  if (LockedUntil(failures, policy, now_ms)) return failures;
  const bool starts_again = failures.count == 0 || failures.count >= policy.max_failures ||
                            now_ms < failures.last_ms || now_ms - failures.last_ms > policy.window_ms;
  return FailedLogins{starts_again ? 1 : failures.count + 1, now_ms};
}

}  // namespace pendra::server::console
