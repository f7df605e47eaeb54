// The world every benchmark runs in: one private root folder for the whole
// process with the layer's settings, registry and log file, the reference
// incident server on 127.0.0.1, and product data folders ("stores") that
// the benchmarks fill with entry files and point the module at.
//
// $PENDRA_BENCH_DIR names the root (default: a fresh temporary folder,
// removed at exit); stores filled there are reused by later runs.
// $PENDRA_BENCH_SERVER ("host:port") names a reference server running in a
// process of its own, so that memory measurements see only the module;
// otherwise the server runs in this process.
//
// The log goes to a file, as in production (every level): its cost is part
// of what the operations cost.
//
// World::Get() may be called from any thread; UseStore changes the process
// environment and must only be called while no benchmark thread runs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "framework/pendra/src/pendra/pendra_module.h"
#include "tools/incident-server/incident_server.h"
#include "zel/pendra/pendra_entry.h"

namespace zel::bench {

class World {
 public:
  static World& Get();

  const std::filesystem::path& root() const { return root_; }
  // "host:port" of the reference server.
  const std::string& server_address() const { return address_; }
  // "http://" + server_address() + "/v1/result"
  std::string result_url() const;

  // Points the product data folder at the store `name` (created empty when
  // new) and returns its pendra folder.
  std::filesystem::path UseStore(const std::string& name);
  // The pendra folder of the store `name`, without pointing anything at it.
  std::filesystem::path StoreFolder(const std::string& name) const;

 private:
  World();
  ~World() = delete;  // lives until the process ends: the server outlives every benchmark

  std::filesystem::path root_;
  std::unique_ptr<tools::IncidentServer> server_;  // when it runs in this process
  std::string address_;
};

// A deterministic 32-byte hash for `index` within the family `seed`.
pendra::Hash BenchHash(uint64_t index, uint32_t seed = 0);

// The lower-case hexadecimal text of `hash`, the entry file name.
std::string HashFileName(const pendra::Hash& hash);

// The bytes of a typical waiting entry (about 120 bytes): one path, a size,
// a signer, created and last checked now, not on the server, unclassified.
std::string TypicalEntryRecord(const pendra::Hash& hash);

// Fills `pendra_folder` with `count` entry files of BenchHash(0..count-1,
// seed), written directly; returns the hashes in index order.
std::vector<pendra::Hash> FillPendraFolder(const std::filesystem::path& pendra_folder, uint64_t count,
                                           uint32_t seed = 0);

// The store "n<count>" with `count` entry files (filled on first use, also
// by an earlier run in the same root), made the current store; returns its
// pendra folder.
std::filesystem::path UseFilledStore(uint64_t count);

// A module of its own, initialised against the reference server.
std::shared_ptr<pendra::detail::PendraModule> NewModule();

// The envelope bytes the module sends for a result query about `hash`.
std::string ResultQueryBody(const pendra::Hash& hash);

// Process memory from /proc/self/status, in bytes; 0 where it cannot be
// read. ResetPeakResident makes the peak start again from the current size.
uint64_t ResidentBytes();
uint64_t PeakResidentBytes();
bool ResetPeakResident();

}  // namespace zel::bench
