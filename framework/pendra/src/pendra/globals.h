// The library's lifetime object: it owns the module singleton and is
// destroyed at unload before the other process-wide objects.
#pragma once

#include <memory>

#include "framework/pendra/src/pendra/pendra_module.h"
#include "framework/utils/lifetime/lifetime_object.h"

namespace zel::pendra::detail {

struct Globals {
  static constexpr uint32_t kPriority = 10000;
  std::shared_ptr<PendraModule> module = std::make_shared<PendraModule>();
};

using GlobalsObject = lifetime::lifetime_object<Globals, Globals::kPriority>;

}  // namespace zel::pendra::detail
