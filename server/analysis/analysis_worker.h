// An analysis worker: a pendra-server process started by the server with
// "--analysis-worker" and the settings below, never by hand. It compiles
// its rules once, caps its address space at what they take plus the
// memory limit, says it is ready, and then analyses one sample after
// another as the server asks, on its socket, until the server closes it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pendra::server {

constexpr char kAnalysisWorkerFlag[] = "--analysis-worker";

struct AnalysisWorkerSettings {
  std::string yara_rules;        // empty: no YARA
  std::string clamav_databases;  // empty: no ClamAV
  std::string clamav_temporary_folder;
  uint64_t time_limit_ms = 30000;  // per analyzer and sample
  uint64_t max_sample_bytes = 64u << 20;
  // The address space a worker may take on top of its compiled rules.
  uint64_t memory_limit_bytes = uint64_t{1} << 30;
};

// The analyzers' names in the order they run ("yara", "clamav").
std::vector<std::string> AnalyzerNames(const AnalysisWorkerSettings& settings);

// The arguments after the program's path that start a worker with
// `settings`, and back. ParseAnalysisWorkerArguments throws
// std::invalid_argument naming a bad argument.
std::vector<std::string> AnalysisWorkerArguments(const AnalysisWorkerSettings& settings);
AnalysisWorkerSettings ParseAnalysisWorkerArguments(const std::vector<std::string>& arguments);

// The worker's life; returns its exit code: 0 when the server closed the
// socket, 1 when it could not start (the server is told why), 2 when it
// was not started by the server.
int RunAnalysisWorker(const AnalysisWorkerSettings& settings);

}  // namespace pendra::server
