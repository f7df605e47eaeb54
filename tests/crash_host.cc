// The host that the crash test kills: it first loads every entry file of
// the data folder its environment names (exit code 3 and the error on
// standard error when one does not load), reports "L <count>", and then
// captures and resolves entries of eight hashes in a loop until it is
// killed. Each operation is announced before the call and reported once
// the call has returned, one line each, written through to the report file
// at once:
//   a <hash index>                   AddFile begins
//   A <hash index> <inserted count>  AddFile returned the entry with this count
//   r <hash index> <classification>  ResolveFile begins
//   R <hash index> <classification>  ResolveFile returned
//
//   crash_host REPORT_FILE SEED   the loop
//   crash_host --verify           only the loading; exit code 0 when all load
//   crash_host --submit SIZE REPORT_FILE
//       after the loading, submits requests of SIZE bytes (CrashRequest)
//       until it is killed, writing "s" to REPORT_FILE before each
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <random>
#include <string>

#include "framework/pendra/src/pendra/pendra_entry.h"
#include "framework/pendra/src/pendra/pendra_module.h"
#include "framework/pendra/src/pendra/settings.h"
#include "framework/utils/folder_listing.h"
#include "tests/crash_hashes.h"

namespace {

int LoadEveryEntryFile() {
  int loaded = 0;
  for (const std::wstring& path :
       zel::utils::list_folder(zel::pendra::detail::PendraFolderPath(), L"*", false, true)) {
    zel::pendra::PendraEntry::CreateEmpty()->LoadFromFile(path);
    ++loaded;
  }
  return loaded;
}

void Report(std::FILE* report, const std::string& line) {
  std::fputs(line.c_str(), report);
  // Into the kernel before the next operation begins: a kill loses no line
  // of a call that has returned.
  std::fflush(report);
}

int SubmitUntilKilled(size_t size, std::FILE* report) {
  const std::string request = zel::testing::CrashRequest(size);
  try {
    auto module = std::make_shared<zel::pendra::detail::PendraModule>();
    module->Initialize(L"A", L"B", L"C");
    for (;;) {
      Report(report, "s\n");
      module->SendFileToServer(zel::testing::CrashHash(0), reinterpret_cast<const uint8_t*>(request.data()),
                               static_cast<uint32_t>(request.size()));
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "crash_host: %s\n", e.what());
    return 4;
  }
}

}  // namespace

int main(int argc, char** argv) {
  int loaded = 0;
  try {
    loaded = LoadEveryEntryFile();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "crash_host: %s\n", e.what());
    return 3;
  }
  if (argc == 2 && std::string(argv[1]) == "--verify") return 0;
  if (argc == 4 && std::string(argv[1]) == "--submit") {
    std::FILE* report = std::fopen(argv[3], "a");
    if (report == nullptr) return 2;
    return SubmitUntilKilled(std::strtoull(argv[2], nullptr, 10), report);
  }
  if (argc != 3) {
    std::fprintf(stderr, "usage: crash_host REPORT_FILE SEED | crash_host --verify\n");
    return 2;
  }
  std::FILE* report = std::fopen(argv[1], "a");
  if (report == nullptr) return 2;
  Report(report, "L " + std::to_string(loaded) + "\n");

  try {
    auto module = std::make_shared<zel::pendra::detail::PendraModule>();
    module->Initialize(L"A", L"B", L"C");
    std::mt19937_64 random(std::strtoull(argv[2], nullptr, 10));
    for (uint64_t sequence = 0;; ++sequence) {
      const int index = static_cast<int>(random() % zel::testing::kCrashHashes);
      const zel::pendra::Hash hash = zel::testing::CrashHash(index);
      if (random() % 10 < 7) {
        Report(report, "a " + std::to_string(index) + "\n");
        const std::wstring path = L"C:\\crash\\" + std::to_wstring(sequence % 5) + L".exe";
        const zel::pendra::EntryRef entry = module->AddFile(hash, path, 0, L"");
        Report(report, "A " + std::to_string(index) + " " + std::to_string(entry->GetInsertedCount()) + "\n");
      } else {
        const int classification = static_cast<int>(random() % 3);
        Report(report, "r " + std::to_string(index) + " " + std::to_string(classification) + "\n");
        module->ResolveFile(hash, static_cast<zel::pendra::Classification>(classification));
        Report(report, "R " + std::to_string(index) + " " + std::to_string(classification) + "\n");
      }
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "crash_host: %s\n", e.what());
    return 4;
  }
}
