// A host process of the shared-store tests: it loads the library as a
// product's service does and works on the store that its environment names,
// beside other processes doing the same.
//
//   store_host work PROCESS THREADS ROUNDS REPORT
//       THREADS threads capture every hash of the shared sets in ROUNDS
//       rounds; thread 0 of process 0 resolves the resolve set to Malicious and
//       enables the enable set half-way, and every thread removes hashes of
//       the removal set now and then. REPORT gets one line per counted hash
//       ("count <hash hex> <captures that returned>"), then "errors <n>"
//       and the first errors' messages.
//   store_host hold REPORT
//       captures the hold hash and, inside the time-out signal, which fires
//       under the entry's lock, writes "holding" to REPORT and waits to be
//       killed (the store's settings must time analyses out at once).
//   store_host saves COUNT
//       captures the race hash COUNT times, each with a path of another
//       length, so that every save gives the entry file other bytes.
//   store_host exit
//       returns 0 at once: a child for hosts that start processes.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <exception>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "framework/utils/text.h"
#include "testing/pendra_library.h"
#include "tests/store_hashes.h"
#include "zel/exceptions/error.h"

namespace {

using zel::pendra::Hash;
using zel::pendra::IPendraModule;
using namespace zel::testing::store;

class Errors {
 public:
  void Add(const std::string& what) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (messages_.size() < 10) messages_.push_back(what);
    ++count_;
  }
  void Write(std::ofstream& report) const {
    report << "errors " << count_ << "\n";
    for (const std::string& message : messages_) report << "error " << message << "\n";
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> messages_;
  long count_ = 0;
};

int Work(IPendraModule& module, int process, int threads, int rounds, const std::string& report_path) {
  const std::vector<Hash> counted = CountedHashes();
  std::vector<std::atomic<long>> captures(counted.size());
  Errors errors;
  const auto guarded = [&errors](const char* what, const auto& call) {
    try {
      call();
      return true;
    } catch (const zel::exceptions::error& e) {
      errors.Add(std::string(what) + " (" + std::to_string(e.code()) + "): " + e.what());
    } catch (const std::exception& e) {
      errors.Add(std::string(what) + ": " + e.what());
    } catch (...) {
      errors.Add(std::string(what) + ": not a standard exception");
    }
    return false;
  };

  std::vector<std::thread> workers;
  for (int thread = 0; thread < threads; ++thread) {
    workers.emplace_back([&, thread] {
      // Two paths per thread, so that some captures are new paths and most
      // are repeats.
      const std::wstring path = L"C:\\p" + std::to_wstring(process) + L"\\t" + std::to_wstring(thread % 2) + L".exe";
      for (int round = 0; round < rounds; ++round) {
        for (size_t i = 0; i < counted.size(); ++i) {
          if (guarded("AddFile", [&] { module.AddFile(counted[i], path, 100, L"Signer"); })) ++captures[i];
        }
        for (const Hash& hash : RemovalHashes()) {
          guarded("AddFile", [&] { module.AddFile(hash, path, 0, L""); });
          if ((round + thread) % 3 == 0) guarded("RemoveFile", [&] { module.RemoveFile(hash); });
          guarded("FindEntry", [&] { module.FindEntry(hash); });
        }
        if (process == 0 && thread == 0 && round == rounds / 2) {
          for (const Hash& hash : ResolveHashes()) guarded("ResolveFile", [&] { module.ResolveFile(hash, zel::pendra::Malicious); });
          for (const Hash& hash : EnableHashes()) guarded("EnableFile", [&] { module.EnableFile(hash); });
        }
      }
    });
  }
  for (std::thread& worker : workers) worker.join();

  std::ofstream report(report_path);
  for (size_t i = 0; i < counted.size(); ++i) {
    report << "count " << zel::to_narrow(zel::to_hex(counted[i], true)) << " " << captures[i].load() << "\n";
  }
  errors.Write(report);
  return report.good() ? 0 : 1;
}

int Hold(IPendraModule& module, const std::string& report_path) {
  const auto connection = module.ConnectFileTimedOut([&report_path](const zel::pendra::EntryRef&) {
    std::ofstream(report_path) << "holding\n";
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
  });
  module.AddFile(HoldHash(), L"C:\\held.exe", 0, L"");
  std::fprintf(stderr, "store_host: the time-out signal never fired\n");
  return 1;
}

int Saves(IPendraModule& module, int count) {
  for (int i = 1; i <= count; ++i) {
    module.AddFile(RaceHash(), L"C:\\" + std::wstring(static_cast<size_t>(1 + i % 97), L'v') + L".exe", 0, L"");
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "exit") return 0;
  try {
    zel::testing::PendraLibrary library;
    IPendraModule* module = library.AcquirePendraModuleRaw();
    module->Initialize(L"store-test", L"channel", L"client");
    if (mode == "work" && argc == 6) {
      return Work(*module, std::stoi(argv[2]), std::stoi(argv[3]), std::stoi(argv[4]), argv[5]);
    }
    if (mode == "hold" && argc == 3) return Hold(*module, argv[2]);
    if (mode == "saves" && argc == 3) return Saves(*module, std::stoi(argv[2]));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "store_host: %s\n", e.what());
    return 2;
  }
  std::fprintf(stderr, "usage: store_host work PROCESS THREADS ROUNDS REPORT | hold REPORT | saves COUNT | exit\n");
  return 2;
}
