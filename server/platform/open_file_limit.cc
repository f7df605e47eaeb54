/*
 * Asks the kernel for the process's descriptor limits, lifts the soft one to the hard one where it
 * is lower, and reports what then holds.
 */
#include "server/platform/open_file_limit.h"

#include <sys/resource.h>

namespace pendra::server::platform {

uint64_t RaiseOpenFileLimit() {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  if (limit.rlim_cur < limit.rlim_max) {
    struct rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    // A refused raise leaves `limit` as it was read, so the old soft limit is reported rather than
    // 0.
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  return limit.rlim_cur == RLIM_INFINITY ? UINT64_MAX : static_cast<uint64_t>(limit.rlim_cur);
}

}  // namespace pendra::server::platform
