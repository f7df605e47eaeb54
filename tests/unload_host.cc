// A host that uses the module until the process exits: the library's exit
// handlers destroy the module first, so an acquisition from a later exit
// handler must fail with the "already destroyed" error, not crash.
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "testing/pendra_library.h"
#include "testing/test_data_folder.h"

namespace {

zel::testing::PendraLibrary* g_library = nullptr;

void AcquireAfterShutdown() {
  try {
    g_library->AcquirePendraModuleRaw();
    std::puts("acquired after shutdown");
  } catch (const std::logic_error& e) {
    std::printf("logic_error: %s\n", e.what());
  }
  std::fflush(stdout);
}

}  // namespace

int main() {
  static zel::testing::TestDataFolder data;
  // Registered before the library registers its own handlers, so it runs after them.
  std::atexit(&AcquireAfterShutdown);
  // Never unloaded: the exit handlers below must find it mapped.
  g_library = new zel::testing::PendraLibrary();
  std::shared_ptr<zel::pendra::IPendraModule> module = g_library->AcquirePendraModule();
  module->WriteEntriesToJson();  // also brings the cancellation registry to life
  return 0;
}
