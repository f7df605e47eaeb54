// pendra-server's analyzers on 1 MiB samples, as the server runs them: in
// one analysis worker process (pendra-server --analysis-worker, one core),
// each sample handed over by its path and read by the worker. Against the
// yara and clamscan programs run on the same files with the same rules and
// signatures, side by side in one run. The programs' times include their
// start (loading the rules once per run over all the files), which the
// number of files per run makes small; the worker's start is outside the
// timing, as the server's workers start once.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "framework/utils/platform/run_program.h"
#include "paired.h"
#include "server/analysis/analysis_workers.h"

namespace {

constexpr int kSamples = 32;
constexpr size_t kSampleBytes = 1u << 20;
constexpr int kRules = 200;

std::string RandomBytes(std::mt19937_64& random, size_t size) {
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random() & 0xff);
  return bytes;
}

std::string Hex(const std::string& bytes, const char* separator) {
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : bytes) {
    if (!hex.empty()) hex += separator;
    hex += digits[c >> 4];
    hex += digits[c & 15];
  }
  return hex;
}

std::string ProgramPath(const char* name) {
  for (const char* folder : {"/usr/bin/", "/usr/local/bin/"}) {
    const std::string path = std::string(folder) + name;
    if (std::filesystem::exists(path)) return path;
  }
  return {};
}

// The files, rules and signatures, made once per process.
struct World {
  World() {
    const char* base = std::getenv("PENDRA_BENCH_DIR");
    folder = std::filesystem::path(base ? base : "/tmp") / "analysis";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder / "samples");
    std::filesystem::create_directories(folder / "yara");
    std::filesystem::create_directories(folder / "clamav");
    std::filesystem::create_directories(folder / "clamav-tmp");
    std::mt19937_64 random(20270103);
    std::ofstream rules(folder / "yara" / "bench.yar");
    std::ofstream signatures(folder / "clamav" / "bench.ndb");
    for (int i = 0; i < kRules; ++i) {
      rules << "rule Bench" << i << " {\n  meta: verdict = \"malicious\"\n  strings:\n"
            << "    $a = { " << Hex(RandomBytes(random, 8), " ") << " }\n"
            << "    $b = \"pendra-bench-text-" << i << "\"\n  condition: $a or $b\n}\n";
      signatures << "Pendra.Bench." << i << ":0:*:" << Hex(RandomBytes(random, 12), "") << "\n";
    }
    signatures << "Pendra.Bench.Text:0:*:" << Hex("pendra-bench-text-7 ", "") << "\n";
    for (int i = 0; i < kSamples; ++i) {
      std::string content = RandomBytes(random, kSampleBytes);
      // Every fourth sample carries a match for each engine, near its end.
      if (i % 4 == 0) content.replace(kSampleBytes - 100, 20, "pendra-bench-text-7 ");
      std::ofstream(folder / "samples" / ("sample-" + std::to_string(i)), std::ios::binary) << content;
    }
  }
  std::filesystem::path folder;
};

std::string SamplePath(const World& world, int i) {
  return (world.folder / "samples" / ("sample-" + std::to_string(i))).string();
}

// Through the worker: the sample's path in, the records out.
size_t ScanAll(pendra::server::AnalysisWorkers& workers, const World& world) {
  size_t matches = 0;
  for (int i = 0; i < kSamples; ++i) {
    matches += workers.Scan(SamplePath(world, i)).at(0).outcome == pendra::server::AnalysisOutcome::match;
  }
  return matches;
}

World& TheWorld() {
  static World world;
  return world;
}

void Report(benchmark::State& state) {
  // Paired counters are per run over all samples; per sample and in MiB/s.
  const double op_us = state.counters["op_us"] / kSamples;
  const double base_us = state.counters["base_us"] / kSamples;
  state.counters["op_us"] = op_us;
  state.counters["base_us"] = base_us;
  state.counters["op_mib_per_s"] = 1e6 / op_us;
  state.counters["base_mib_per_s"] = 1e6 / base_us;
}

void BM_Analysis_Yara(benchmark::State& state) {
  World& world = TheWorld();
  const std::string program = ProgramPath("yara");
  if (program.empty()) return state.SkipWithError("the yara program is not installed");
  pendra::server::AnalysisWorkerSettings settings;
  settings.yara_rules = (world.folder / "yara").string();
  settings.time_limit_ms = 60000;
  pendra::server::AnalysisWorkers workers(PENDRA_SERVER_PATH, settings, 1);
  size_t matches = 0;
  zel::bench::RunPaired(
      state, [&] { matches += ScanAll(workers, world); },
      [&] {
        const zel::platform::ProgramResult result = zel::platform::RunProgram(
            {program, "-p", "1", (world.folder / "yara" / "bench.yar").string(), (world.folder / "samples").string()});
        if (result.exit_code != 0) state.SkipWithError(("yara failed: " + result.output).c_str());
      });
  if (matches != static_cast<size_t>(state.iterations()) * (kSamples / 4)) state.SkipWithError("the analyzer missed a match");
  Report(state);
}
BENCHMARK(BM_Analysis_Yara)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2);

void BM_Analysis_Clamav(benchmark::State& state) {
  World& world = TheWorld();
  const std::string program = ProgramPath("clamscan");
  if (program.empty()) return state.SkipWithError("the clamscan program is not installed");
  pendra::server::AnalysisWorkerSettings settings;
  settings.clamav_databases = (world.folder / "clamav").string();
  settings.clamav_temporary_folder = (world.folder / "clamav-tmp").string();
  settings.time_limit_ms = 600000;
  pendra::server::AnalysisWorkers workers(PENDRA_SERVER_PATH, settings, 1);
  size_t matches = 0;
  zel::bench::RunPaired(
      state, [&] { matches += ScanAll(workers, world); },
      [&] {
        const zel::platform::ProgramResult result =
            zel::platform::RunProgram({program, "--no-summary", "--infected", "-d", (world.folder / "clamav").string(),
                                       "--tempdir", (world.folder / "clamav-tmp").string(), "-r",
                                       (world.folder / "samples").string()});
        // clamscan exits 1 when it found something, 2 on an error.
        if (result.exit_code != 1) state.SkipWithError(("clamscan found nothing or failed: " + result.output).c_str());
      });
  // Each run over the samples finds the same 8.
  if (matches != static_cast<size_t>(state.iterations()) * (kSamples / 4)) state.SkipWithError("the analyzer missed a match");
  Report(state);
}
BENCHMARK(BM_Analysis_Clamav)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2);

}  // namespace
