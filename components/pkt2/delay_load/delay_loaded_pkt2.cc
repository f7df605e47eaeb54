// The transport library's entry for a library of ours that loads pkt2.dll
// from its own folder on first use instead of importing it (Windows), so
// that it loads without it. Where pkt2.dll cannot be loaded, or lacks the
// export, CreatePkt2Module throws exceptions::error with the loader's code
// (126 for a missing file) and a message that names the file. The export is
// found by its decorated name, as the compiler that builds pkt2.dll and its
// callers gives it.
#include <memory>

#include "framework/utils/delay_loaded_function.h"
#include "framework/utils/platform/delay_loaded_library.h"
#include "framework/utils/platform/never_destroyed.h"
#include "zel/pkt2/pkt2.h"

namespace zel::pkt2 {
namespace {

// Its address names the binary this file is linked into.
const char kAnchor = 0;

platform::DelayLoadedLibrary& Library() {
  static platform::NeverDestroyed<platform::DelayLoadedLibrary> library(L"pkt2.dll", &kAnchor);
  return *library;
}

}  // namespace

std::shared_ptr<IPkt2Module> CreatePkt2Module() {
  using Function = std::shared_ptr<IPkt2Module> (*)();
  static const Function function =
      utils::delay_loaded_function<Function>(Library(), "_ZN3zel4pkt216CreatePkt2ModuleEv");
  return function();
}

}  // namespace zel::pkt2
