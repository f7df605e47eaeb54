// What one export of many entries costs a host: the time and the process's
// memory peaks of WriteEntriesToJson over a store of typical entries, with
// the library loaded as a host loads it. Run by hand (tools/windows/
// export-memory.sh runs it under Wine), not by the test suites: a store of
// 500,000 entries takes minutes to fill and to read.
//
//   export_memory fill DATA COUNT   writes COUNT entry files, as the module
//                                   stores them, into DATA's pendra folder
//   export_memory export DATA       exports DATA's store once
//
// DATA is the common application data folder of the store ("KORVO
// Software/Korvo/pendra" below it). The fill writes the files directly: a
// capture each would take hours. The two steps may run on different
// platforms over one folder, since the entry files are the same bytes.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "framework/utils/platform/environment.h"
#include "framework/utils/platform/process_memory.h"
#include "framework/utils/platform/test_machine.h"
#include "framework/utils/text.h"
#include "generated/quarantineentry.pb.h"
#include "zel/pendra/pendra_module.h"

namespace {

namespace fs = std::filesystem;

fs::path PendraFolder(const fs::path& data) { return data / "KORVO Software" / "Korvo" / "pendra"; }

// A distinct hash per index (SplitMix64 over the index).
zel::pendra::Hash EntryHash(uint64_t index) {
  uint64_t state = index * 0x100000001B3ull;
  zel::pendra::Hash hash(32);
  for (size_t i = 0; i < 32; i += 8) {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    for (size_t j = 0; j < 8; ++j) hash[i + j] = static_cast<uint8_t>(z >> (8 * j));
  }
  return hash;
}

// A waiting entry as a capture leaves it: one path, a size, a signer, not
// on the server, unclassified.
int Fill(const fs::path& data, uint64_t count) {
  const fs::path folder = PendraFolder(data);
  fs::create_directories(folder);
  const uint64_t now_ms = static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
  zel::pendra::gpb::PendraEntry record;
  std::string bytes;
  for (uint64_t i = 0; i < count; ++i) {
    const zel::pendra::Hash hash = EntryHash(i);
    const std::string name = zel::to_narrow(zel::to_hex(hash, true));
    record.Clear();
    record.set_hash(hash.data(), hash.size());
    record.add_file_paths("C:\\Users\\user\\Downloads\\tool-" + name.substr(0, 6) + ".exe");
    record.set_creation_time(now_ms);
    record.set_expected_end_time(now_ms + 10000);
    record.set_last_status_check_time(now_ms);
    record.set_is_on_server(false);
    record.set_inserted_count(1);
    record.set_file_size(123456);
    record.set_signer("Example Signer Ltd");
    record.set_usual_analysis_duration(10000);
    record.SerializeToString(&bytes);
    std::ofstream(folder / name, std::ios::binary) << bytes;
  }
  std::cout << "filled " << folder.string() << " with " << count << " entries\n";
  return 0;
}

double Megabytes(uint64_t bytes) { return static_cast<double>(bytes) / (1024.0 * 1024.0); }

void PrintPeaks(const char* when) {
  zel::platform::ProcessMemoryPeaks peaks;
  if (!zel::platform::ReadProcessMemoryPeaks(&peaks)) {
    std::cout << when << ": memory figures unavailable\n";
    return;
  }
  std::cout << when << ": peak working set " << Megabytes(peaks.working_set) << " MiB, peak committed "
            << Megabytes(peaks.committed) << " MiB\n";
}

int Export(const fs::path& data) {
  zel::platform::SetEnvironmentVariable("PENDRA_LOG_FILE", (data / "export_memory.log").string());
  zel::platform::SetEnvironmentVariable("PENDRA_SETTINGS_FILE", (data / "settings.json").string());
  if (!zel::platform::testing::SetCommonAppDataFolder(data.wstring())) {
    std::cerr << "export_memory: cannot make " << data.string() << " the common application data folder\n";
    return 1;
  }
  const std::shared_ptr<zel::pendra::IPendraModule> module = zel::pendra::detail::AcquirePendraModule();
  PrintPeaks("before the export");
  const auto start = std::chrono::steady_clock::now();
  std::wstring text = module->WriteEntriesToJson();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  uint64_t records = 0;
  for (size_t at = text.find(L"{\"", 0); at != std::wstring::npos; at = text.find(L"{\"", at + 1)) ++records;
  std::cout << "exported " << records << " entries in " << seconds << " s: " << text.size()
            << " wide characters (" << Megabytes(text.size() * sizeof(wchar_t)) << " MiB)\n";
  PrintPeaks("after the export");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const std::string mode = argc >= 3 ? argv[1] : "";
    if (mode == "fill" && argc == 4) return Fill(fs::u8path(argv[2]), std::strtoull(argv[3], nullptr, 10));
    if (mode == "export" && argc == 3) return Export(fs::u8path(argv[2]));
    std::cerr << "usage: export_memory fill DATA COUNT | export DATA\n";
    return 2;
  } catch (const std::exception& e) {
    std::cerr << "export_memory: " << e.what() << "\n";
    PrintPeaks("at the failure");
    return 1;
  }
}
