// A host of the delay-load tests: loads pendra.dll by its name, as a
// product's service finds it beside itself, and makes one call that needs a
// library the module loads on first use.
//
//   dll_set_host settings REPORT    asks IsAutoSandboxEnabled (the settings
//                                   library)
//   dll_set_host transport REPORT   captures a file, whose first check asks
//                                   the incident service (the transport
//                                   library)
//
// It writes to REPORT "loaded" once the library and its accessor are there,
// then "returned" or "error CODE: MESSAGE" for the call, and exits 0; it
// writes the failure and exits 1 when the library cannot be loaded.
#include <cstdio>
#include <exception>
#include <fstream>
#include <string>

#include "testing/pendra_library.h"
#include "zel/exceptions/error.h"

int main(int argc, char** argv) {
  const std::string call = argc == 3 ? argv[1] : "";
  if (call != "settings" && call != "transport") {
    std::fprintf(stderr, "usage: dll_set_host settings | transport REPORT\n");
    return 2;
  }
  std::ofstream report(argv[2], std::ios::binary);
  try {
    zel::testing::PendraLibrary library;
    zel::pendra::IPendraModule* module = library.AcquirePendraModuleRaw();
    report << "loaded\n" << std::flush;
    try {
      module->Initialize(L"delay-load-test", L"channel", L"client");
      if (call == "settings") {
        module->IsAutoSandboxEnabled();
      } else {
        module->AddFile(zel::pendra::Hash(32, 0x5A), L"C:\\delay-load.exe", 1, L"");
      }
      report << "returned\n";
    } catch (const zel::exceptions::error& e) {
      report << "error " << e.code() << ": " << e.what() << "\n";
    }
    return 0;
  } catch (const std::exception& e) {
    report << "dll_set_host: " << e.what() << "\n";
    return 1;
  }
}
