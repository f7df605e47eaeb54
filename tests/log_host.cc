// A host process of the log tests: it loads the library as a product's
// service does and captures files, so that the module logs as it works.
//
//   log_host capture PROCESS THREADS ROUNDS
//       THREADS threads capture 16 hashes each ROUNDS times under paths of
//       their own; every capture logs its line.
//   log_host odd-path
//       captures one file whose path holds a line break and a terminal
//       escape.
//
// It exits 0 once every capture returned; a capture that threw prints its
// message and exits 1.
#include <atomic>
#include <cstdio>
#include <exception>
#include <string>
#include <thread>
#include <vector>

#include "testing/pendra_library.h"

namespace {

using zel::pendra::Hash;
using zel::pendra::IPendraModule;

Hash CaptureHash(int index) {
  Hash hash(32, 0x6C);
  hash[0] = static_cast<uint8_t>(index);
  return hash;
}

int Capture(IPendraModule& module, int process, int threads, int rounds) {
  std::atomic<int> failures{0};
  std::vector<std::thread> workers;
  for (int thread = 0; thread < threads; ++thread) {
    workers.emplace_back([&, thread] {
      const std::wstring path = L"C:\\Users\\p" + std::to_wstring(process) + L"\\Downloads\\t" + std::to_wstring(thread) + L".exe";
      for (int round = 0; round < rounds; ++round) {
        for (int i = 0; i < 16; ++i) {
          try {
            module.AddFile(CaptureHash(i), path, 4096, L"Signer");
          } catch (const std::exception& e) {
            if (failures++ == 0) std::fprintf(stderr, "log_host: AddFile: %s\n", e.what());
          }
        }
      }
    });
  }
  for (std::thread& worker : workers) worker.join();
  return failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  try {
    zel::testing::PendraLibrary library;
    IPendraModule* module = library.AcquirePendraModuleRaw();
    module->Initialize(L"log-test", L"channel", L"client");
    int result;
    if (mode == "capture" && argc == 5) {
      result = Capture(*module, std::stoi(argv[2]), std::stoi(argv[3]), std::stoi(argv[4]));
    } else if (mode == "odd-path" && argc == 2) {
      module->AddFile(CaptureHash(99), L"C:\\odd\nname\x1B[31m.exe", 1, L"");
      result = 0;
    } else {
      std::fprintf(stderr, "usage: log_host capture PROCESS THREADS ROUNDS | odd-path\n");
      return 2;
    }
    return result;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "log_host: %s\n", e.what());
    return 1;
  }
}
