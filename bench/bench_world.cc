/*
 * Sets up the files, server and environment variables the benchmarks run against, and makes their
 * test data. The first World::Get() creates the root folder, starts or adopts a server, writes the
 * settings and registry files and then points the environment at them. NewModule and
 * UseFilledStore go through World::Get(), so that setup is complete before a module is initialised
 * or a store is filled. Entries are derived from BenchHash, so a benchmark can name any entry of a
 * filled store by its index.
 */
#include "bench/bench_world.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <stdexcept>

#include "framework/pendra/src/pendra/pendra_module.h"
#include "framework/utils/platform/clock.h"
#include "framework/utils/platform/environment.h"
#include "framework/utils/text.h"
#include "generated/incidentservice.pb.h"
#include "generated/quarantineentry.pb.h"
#include "generated/vesk.pb.h"

namespace zel::bench {
namespace {

namespace fs = std::filesystem;

void WriteText(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// A benchmark root made here is removed at exit; one handed in by
// PENDRA_BENCH_DIR belongs to the caller.
fs::path* g_owned_root = nullptr;

// The error_code overload reports failure without throwing: an exception leaving an atexit handler
// would terminate the process.
void RemoveOwnedRoot() {
  std::error_code ignored;
  if (g_owned_root != nullptr) fs::remove_all(*g_owned_root, ignored);
}

uint64_t SplitMix(uint64_t& state) {
  uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// `key` includes the colon and must start the line. strtoull skips the padding and stops at the
// unit; the kernel reports kB, so "VmRSS: 2048 kB" gives 2097152.
uint64_t StatusValue(const char* key) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(key, 0) == 0) return std::strtoull(line.c_str() + std::char_traits<char>::length(key), nullptr, 10) * 1024;
  }
  return 0;
}

}  // namespace

World& World::Get() {
  static World* const world = new World();
  return *world;
}

World::World() {
  // An empty variable counts as unset, here and for the server below.
  if (const char* given = std::getenv("PENDRA_BENCH_DIR"); given != nullptr && *given != '\0') {
    root_ = given;
  } else {
    std::random_device random;
    root_ = fs::temp_directory_path() / ("pendra-bench-" + std::to_string(random()) + std::to_string(random()));
    g_owned_root = new fs::path(root_);
    std::atexit(&RemoveOwnedRoot);
  }
  // Creates the root as well; WriteText makes no folders itself.
  fs::create_directories(root_ / "program");

  if (const char* given = std::getenv("PENDRA_BENCH_SERVER"); given != nullptr && *given != '\0') {
    address_ = given;
  } else {
    server_ = std::make_unique<tools::IncidentServer>(tools::IncidentServerOptions{});
    server_->Start();
    address_ = server_->address();
  }

  WriteText(root_ / "settings.json",
            "{\"korvodef://config/Pendra/IncidenceServer\": \"" + address_ + "\"}\n");
  // A settings file changed within the last seconds is parsed at every
  // read until its time stamp settles; a deployed one is older.
  fs::last_write_time(root_ / "settings.json", fs::file_time_type::clock::now() - std::chrono::minutes(1));
  // The raw string keeps both backslashes of each pair, which JSON reads as one.
  WriteText(root_ / "registry.json",
            R"({"SOFTWARE\\KORVO Software\\Korvo": {"ProgramFolder": {"type": "REG_SZ", "text": ")" +
                (root_ / "program").string() + R"("}}})");

  platform::SetEnvironmentVariable("PENDRA_REGISTRY_FILE", (root_ / "registry.json").string());
  platform::SetEnvironmentVariable("PENDRA_SETTINGS_FILE", (root_ / "settings.json").string());
  platform::SetEnvironmentVariable("PENDRA_LOG_FILE", (root_ / "pendra.log").string());
  // Called on this object, because World::Get() here would re-enter the initialisation of its own
  // static.
  UseStore("default");
}

std::string World::result_url() const { return "http://" + address_ + "/v1/result"; }

fs::path World::StoreFolder(const std::string& name) const {
  return root_ / "stores" / name / "KORVO Software" / "Korvo" / "pendra";
}

// The variable gets the store's top folder, three levels above the returned one: for "default",
// stores/default against stores/default/KORVO Software/Korvo/pendra.
fs::path World::UseStore(const std::string& name) {
  const fs::path data = root_ / "stores" / name;
  const fs::path pendra = StoreFolder(name);
  fs::create_directories(pendra);
  fs::create_directories(data / "KORVO Software" / "Korvo" / "submit");
  platform::SetEnvironmentVariable("PENDRA_COMMON_APPDATA", data.string());
  return pendra;
}

// The multiplier exceeds any 32-bit seed, so families do not overlap while the product fits 64
// bits (indexes below about 16 million). Index 2 with seed 13 starts at 0x20000000373. Shifts
// store each word low byte first, whatever the machine's byte order.
pendra::Hash BenchHash(uint64_t index, uint32_t seed) {
  uint64_t state = index * 0x100000001B3ull + seed;
  pendra::Hash hash(32);
  for (size_t i = 0; i < 32; i += 8) {
    const uint64_t word = SplitMix(state);
    for (size_t j = 0; j < 8; ++j) hash[i + j] = static_cast<uint8_t>(word >> (8 * j));
  }
  return hash;
}

std::string HashFileName(const pendra::Hash& hash) { return to_narrow(to_hex(hash, true)); }

std::string TypicalEntryRecord(const pendra::Hash& hash) {
  // Ticks of 100 nanoseconds, 10000 to the millisecond.
  const uint64_t now_ms = static_cast<uint64_t>(platform::RealSystemTime() / 10000);
  pendra::gpb::PendraEntry record;
  record.set_hash(hash.data(), hash.size());
  record.add_file_paths("C:\\Users\\bench\\Downloads\\tool-" + HashFileName(hash).substr(0, 6) + ".exe");
  record.set_creation_time(now_ms);
  record.set_expected_end_time(now_ms + 10000);
  record.set_last_status_check_time(now_ms);
  record.set_is_on_server(false);
  record.set_inserted_count(1);
  record.set_file_size(123456);
  record.set_signer("Bench Signer Ltd");
  record.set_usual_analysis_duration(10000);
  return record.SerializeAsString();
}

std::vector<pendra::Hash> FillPendraFolder(const fs::path& pendra_folder, uint64_t count, uint32_t seed) {
  fs::create_directories(pendra_folder);
  std::vector<pendra::Hash> hashes;
  hashes.reserve(count);
  for (uint64_t i = 0; i < count; ++i) {
    hashes.push_back(BenchHash(i, seed));
    WriteText(pendra_folder / HashFileName(hashes.back()), TypicalEntryRecord(hashes.back()));
  }
  return hashes;
}

fs::path UseFilledStore(uint64_t count) {
  const std::string name = "n" + std::to_string(count);
  const fs::path pendra = World::Get().UseStore(name);
  // Kept beside the pendra folder, not in it, so that listings there count entry files alone.
  const fs::path marker = pendra.parent_path() / "filled";
  std::ifstream in(marker);
  uint64_t filled = 0;
  if (!(in >> filled) || filled != count) {
    fs::remove_all(pendra);
    FillPendraFolder(pendra, count);
    // Written last: a first fill that is interrupted leaves no marker, and the next run starts it
    // afresh.
    WriteText(marker, std::to_string(count));
  }
  return pendra;
}

std::shared_ptr<pendra::detail::PendraModule> NewModule() {
  // Called for its side effect, the environment variables.
  World::Get();
  auto module = std::make_shared<pendra::detail::PendraModule>();
  module->Initialize(L"bench-id-1", L"bench-id-2", L"bench-identity");
  return module;
}

std::string ResultQueryBody(const pendra::Hash& hash) {
  korvo::incidentservice::proto::IncidentRequest query;
  query.set_hash(hash.data(), hash.size());
  query.set_client_identity("bench-identity");
  korvo::vesk::proto::Request request;
  request.set_version(korvo::vesk::proto::ENVELOPE_V1);
  // The query travels as serialized bytes inside the envelope, so it is encoded first.
  request.set_body(query.SerializeAsString());
  return request.SerializeAsString();
}

uint64_t ResidentBytes() { return StatusValue("VmRSS:"); }
uint64_t PeakResidentBytes() { return StatusValue("VmHWM:"); }

bool ResetPeakResident() {
  // Linux: "5" resets the peak resident size to the current one.
  std::ofstream out("/proc/self/clear_refs");
  out << "5";
  // Without the flush the write would wait for the destructor, and a refusal by the kernel would
  // be missed in the result. PeakMemory leaves out its counters on false.
  out.flush();
  return static_cast<bool>(out);
}

}  // namespace zel::bench
