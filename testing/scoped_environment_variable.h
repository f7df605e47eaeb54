// An environment variable of the test process set for as long as this
// object lives: the value it had before (or its absence) comes back at the
// end, so that what one test pointed the layer at never reaches the next
// test of the same program. Not safe while other threads read the
// environment.
#pragma once

#include <string>

#include "framework/utils/platform/environment.h"
#include "framework/utils/text.h"

namespace zel::testing {

class ScopedEnvironmentVariable {
 public:
  // An empty value removes the variable.
  ScopedEnvironmentVariable(const char* name, const std::string& value) : name_(name) {
    std::wstring before;
    if (platform::GetEnvironmentVariable(to_wide(name_), &before)) before_ = to_narrow(before);
    platform::SetEnvironmentVariable(name_, value);
  }
  ~ScopedEnvironmentVariable() { platform::SetEnvironmentVariable(name_, before_); }
  ScopedEnvironmentVariable(const ScopedEnvironmentVariable&) = delete;
  ScopedEnvironmentVariable& operator=(const ScopedEnvironmentVariable&) = delete;

 private:
  std::string name_;
  std::string before_;  // empty: the variable was not set
};

}  // namespace zel::testing
