/*
 * Runs the worker's side of an analysis, and turns the settings into command line arguments for
 * the server and back again for the worker. The worker compiles its rules, limits its memory and
 * says it is ready, then answers one scan request at a time. For a scan it sends the results as
 * they come and then a done message, and the server waits for them in that order. A failure before
 * the ready message is sent to the server as text, since the worker has no other way to report it.
 */
#include "server/analysis/analysis_worker.h"

#include <algorithm>
#include <exception>
#include <iostream>
#include <memory>
#include <stdexcept>

#include "server/analysis/clamav_analyzer.h"
#include "server/analysis/sample_scanner.h"
#include "server/analysis/worker_messages.h"
#include "server/analysis/yara_analyzer.h"
#include "server/platform/worker_process.h"

namespace pendra::server {
namespace {

constexpr char kYaraRules[] = "--yara-rules";
constexpr char kClamavDatabases[] = "--clamav-databases";
constexpr char kClamavTemporary[] = "--clamav-temporary-folder";
constexpr char kTimeLimit[] = "--time-limit-ms";
constexpr char kMaxBytes[] = "--max-sample-bytes";
constexpr char kMemoryLimit[] = "--memory-limit-bytes";

// The digits are checked first because std::stoull alone would take "-1" or "12abc". Nineteen
// digits are at most 9999999999999999999, which fits in 64 bits, so the conversion cannot
// overflow; longer texts are refused, even with leading zeros.
uint64_t Number(const std::string& name, const std::string& text) {
  const bool digits = std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (text.empty() || text.size() > 19 || !digits) {
    throw std::invalid_argument("analysis worker: " + name + " takes a number, not \"" + text + "\"");
  }
  return std::stoull(text);
}

bool Send(const WorkerMessage& message) {
  const std::string bytes = EncodeWorkerMessage(message);
  return platform::SendToServer(bytes.data(), bytes.size());
}

// An analyzer that cannot be made throws, which the caller reports as cannot_start.
std::vector<std::unique_ptr<Analyzer>> MakeAnalyzers(const AnalysisWorkerSettings& settings) {
  std::vector<std::unique_ptr<Analyzer>> analyzers;
  if (!settings.yara_rules.empty()) analyzers.push_back(std::make_unique<YaraAnalyzer>(settings.yara_rules));
  if (!settings.clamav_databases.empty()) {
    ClamavLimits limits;
    // Clamped, not cut: 5000000000 ms becomes 4294967295, where a plain cast would leave
    // 705032704.
    limits.max_scan_ms = static_cast<uint32_t>(std::min<uint64_t>(settings.time_limit_ms, UINT32_MAX));
    // Only raises ClamAV's own limit, so that it is not below the largest sample the worker
    // accepts.
    limits.max_scan_bytes = std::max<uint64_t>(limits.max_scan_bytes, settings.max_sample_bytes);
    analyzers.push_back(
        std::make_unique<ClamavAnalyzer>(settings.clamav_databases, settings.clamav_temporary_folder, limits));
  }
  return analyzers;
}

}  // namespace

// Must keep the same conditions and order as MakeAnalyzers: the server gives the first results
// message the first name, the second the second.
std::vector<std::string> AnalyzerNames(const AnalysisWorkerSettings& settings) {
  std::vector<std::string> names;
  if (!settings.yara_rules.empty()) names.emplace_back("yara");
  if (!settings.clamav_databases.empty()) names.emplace_back("clamav");
  return names;
}

// Empty values are passed too, so that names and values stay in pairs for the parser.
std::vector<std::string> AnalysisWorkerArguments(const AnalysisWorkerSettings& settings) {
  return {kAnalysisWorkerFlag,
          kYaraRules,
          settings.yara_rules,
          kClamavDatabases,
          settings.clamav_databases,
          kClamavTemporary,
          settings.clamav_temporary_folder,
          kTimeLimit,
          std::to_string(settings.time_limit_ms),
          kMaxBytes,
          std::to_string(settings.max_sample_bytes),
          kMemoryLimit,
          std::to_string(settings.memory_limit_bytes)};
}

// Arguments left out keep their defaults, and the last of a repeated one wins.
AnalysisWorkerSettings ParseAnalysisWorkerArguments(const std::vector<std::string>& arguments) {
  AnalysisWorkerSettings settings;
  size_t at = 0;
  if (at < arguments.size() && arguments[at] == kAnalysisWorkerFlag) ++at;
  for (; at < arguments.size(); at += 2) {
    const std::string& name = arguments[at];
    if (at + 1 == arguments.size()) throw std::invalid_argument("analysis worker: " + name + " has no value");
    const std::string& value = arguments[at + 1];
    if (name == kYaraRules) {
      settings.yara_rules = value;
    } else if (name == kClamavDatabases) {
      settings.clamav_databases = value;
    } else if (name == kClamavTemporary) {
      settings.clamav_temporary_folder = value;
    } else if (name == kTimeLimit) {
      settings.time_limit_ms = Number(name, value);
    } else if (name == kMaxBytes) {
      settings.max_sample_bytes = Number(name, value);
    } else if (name == kMemoryLimit) {
      settings.memory_limit_bytes = Number(name, value);
    } else {
      throw std::invalid_argument("analysis worker: unknown argument " + name);
    }
  }
  return settings;
}

int RunAnalysisWorker(const AnalysisWorkerSettings& settings) {
  if (!platform::HasServerChannel()) {
    std::cerr << "pendra-server: " << kAnalysisWorkerFlag << " is pendra-server's own: it starts its workers itself"
              << std::endl;
    return 2;
  }
  std::vector<std::unique_ptr<Analyzer>> analyzers;
  try {
    analyzers = MakeAnalyzers(settings);
    std::string problem;
    if (!platform::LimitAddressSpaceGrowth(settings.memory_limit_bytes, &problem)) throw std::runtime_error(problem);
  } catch (const std::exception& e) {
    // Whether this arrives makes no difference: the worker ends with 1 either way.
    Send({WorkerMessageKind::cannot_start, e.what(), {}});
    return 1;
  }
  if (!Send({WorkerMessageKind::ready, {}, {}})) return 0;
  // Keeps the bytes of a message that is not whole yet from one read to the next.
  std::string buffer;
  char chunk[4096];
  for (;;) {
    std::optional<WorkerMessage> request;
    try {
      // Tried before each read, since one chunk may have brought more than one message.
      request = TakeWorkerMessage(&buffer);
    } catch (const std::exception&) {
      return 1;  // not the server speaking: nothing more to trust
    }
    if (!request) {
      const size_t received = platform::ReceiveFromServer(chunk, sizeof chunk);
      if (received == 0) return 0;
      buffer.append(chunk, received);
      continue;
    }
    if (request->kind != WorkerMessageKind::scan) return 1;
    bool sent = true;
    // Once a send has failed the later results are dropped, and the worker ends after the scan.
    const auto send_results = [&](std::vector<AnalysisRecord> records) {
      if (sent) sent = Send({WorkerMessageKind::results, {}, std::move(records)});
    };
    const bool out_of_memory =
        ScanSampleFile(analyzers, request->text, settings.time_limit_ms, settings.max_sample_bytes, send_results);
    // After an allocation failed, an engine may have left its state half
    // made: the next sample gets a fresh worker.
    if (!sent || !Send({WorkerMessageKind::done, out_of_memory ? "ending" : "", {}}) || out_of_memory) return 0;
  }
}

}  // namespace pendra::server
