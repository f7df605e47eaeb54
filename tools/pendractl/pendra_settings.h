// The module's settings as pendractl reads them to tell what the module
// does with them: through the settings library the module reads, with the
// module's own defaults and fallbacks, so both see the same values. Safe
// from any thread.
#pragma once

#include <cstdint>
#include <string>

namespace pendractl {

// "korvodef://config/Pendra/TimeoutMinutes": 360 when it is not set or
// cannot be read. Read at most once a second.
int32_t AnalysisTimeoutMinutes();

// Empty while pendra is enabled; otherwise the setting that disables it as
// "KEY is 0": "korvodef://config/Pendra/IncidenceServer" read as the number
// 0, else "korvocfg://korvo5/Pendra/Enabled" read as 0.
std::string PendraDisabledBy();

// "pendra is disabled (KEY is 0): " and what the module does then.
std::string PendraDisabledText(const std::string& disabled_by);

}  // namespace pendractl
