// The time of day, as the decision lines write it.
#pragma once

#include <string>

namespace pendrad::platform {

// Now in UTC, to the millisecond: "2027-01-03T00:40:12.345Z".
std::string UtcTimestamp();

}  // namespace pendrad::platform
