// The verdict of an entry. The module treats the values as opaque: it stores
// and passes on whatever it is given and only tells classified from not.
#pragma once

#include <cstdint>

namespace zel::pendra {

enum Classification : int32_t {
  // Only an answer of PendraEntryIfc::GetClassification; never stored.
  Unclassified = -1,
  // No verdict could be reached; also what an analysis time-out stores.
  Undetermined = 0,
  Clean = 1,
  Malicious = 2,
  // The highest value the entry file keeps.
  Suspicious = 3,
};

}  // namespace zel::pendra
