// When repeated failed logins lock a console account, and for how long: the
// rule alone, over what the store keeps per account (how many failures in a
// row, the last one's time), so that every node of a fleet applies it alike.
//
// Pure functions; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>

namespace pendra::server::console {

struct LockoutPolicy {
  uint32_t max_failures = 5;          // this many in a row lock the account
  uint64_t window_ms = 15 * 60'000;   // a failure older than this starts a new row
  uint64_t lockout_ms = 15 * 60'000;  // how long the account stays locked
};

struct FailedLogins {
  uint32_t count = 0;    // failures in a row
  uint64_t last_ms = 0;  // the last one's time
};

// The time until which the account is locked at `now_ms`, or nullopt when a
// login may be tried. A locked account refuses even the right password, so
// that guessing learns nothing while it lasts.
std::optional<uint64_t> LockedUntil(const FailedLogins& failures, const LockoutPolicy& policy, uint64_t now_ms);

// The failures after one more at `now_ms`: a row older than the window, or
// whose lockout is over, starts again at one; while the account is locked
// nothing changes (the login is refused unchecked). A login that succeeds
// clears the row (FailedLogins{}).
FailedLogins AfterFailure(const FailedLogins& failures, const LockoutPolicy& policy, uint64_t now_ms);

}  // namespace pendra::server::console
