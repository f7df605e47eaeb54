/*
 * Scans a sample held in memory with a ClamAV engine and turns the library's result code and
 * signature name into one AnalysisRecord. An Engine is built whole in its constructor (limits,
 * then databases, then compilation) and is not changed afterwards, so several scans can share it.
 * Scan takes a shared pointer to the engine in use through Current and then works without the
 * lock, while Reload builds a second engine and swaps it in. A replaced engine is freed when the
 * last scan holding it ends.
 */
#include "server/analysis/clamav_analyzer.h"

#include <clamav.h>

#include <mutex>

#include "server/analysis/sample_scanner.h"
#include "zel/exceptions/error.h"

namespace pendra::server {
namespace {

// ClamAV would write its notes to standard error; the results say what
// matters.
void Quiet(enum cl_msg, const char*, const char*, void*) {}

void InitialiseOnce() {
  static std::once_flag once;
  static cl_error_t result = CL_SUCCESS;
  std::call_once(once, [] {
    // Set before cl_init so that messages from the initialisation itself are dropped too.
    cl_set_clcb_msg(Quiet);
    result = cl_init(CL_INIT_DEFAULT);
  });
  // The throw is outside call_once because a throw inside would leave the flag unset and run the
  // initialisation again. With the result kept, each later attempt to make an engine reports the
  // same failure.
  if (result != CL_SUCCESS) {
    throw zel::exceptions::error("pendra::server::ClamavAnalyzer: Cannot initialise ClamAV: %s", cl_strerror(result));
  }
}

bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

}  // namespace

// One loaded and compiled engine, shared by the scans that started on it.
class ClamavAnalyzer::Engine {
 public:
  Engine(const std::string& folder, const std::string& temporary_folder, const ClamavLimits& limits) {
    InitialiseOnce();
    engine_ = cl_engine_new();
    if (!engine_) throw zel::exceptions::error("pendra::server::ClamavAnalyzer: Cannot create a ClamAV engine");
    try {
      Check("set the scan limits", cl_engine_set_num(engine_, CL_ENGINE_MAX_SCANSIZE, static_cast<long long>(limits.max_scan_bytes)));
      Check("set the scan limits", cl_engine_set_num(engine_, CL_ENGINE_MAX_FILESIZE, static_cast<long long>(limits.max_file_bytes)));
      Check("set the scan limits", cl_engine_set_num(engine_, CL_ENGINE_MAX_RECURSION, limits.max_recursion));
      Check("set the scan limits", cl_engine_set_num(engine_, CL_ENGINE_MAX_SCANTIME, limits.max_scan_ms));
      if (!temporary_folder.empty()) {
        Check("set the temporary folder", cl_engine_set_str(engine_, CL_ENGINE_TMPDIR, temporary_folder.c_str()));
      }
      // The limits and the temporary folder are set before the databases load, and no scan may use
      // the engine until cl_engine_compile below has succeeded. cl_load adds the number of
      // signatures it read to signatures_, which therefore has to start at 0.
      const cl_error_t loaded = cl_load(folder.c_str(), engine_, &signatures_, CL_DB_STDOPT);
      if (loaded != CL_SUCCESS) {
        throw zel::exceptions::error("pendra::server::ClamavAnalyzer: Cannot load the ClamAV databases of %s: %s",
                                     folder.c_str(), cl_strerror(loaded));
      }
      const cl_error_t compiled = cl_engine_compile(engine_);
      if (compiled != CL_SUCCESS) {
        throw zel::exceptions::error("pendra::server::ClamavAnalyzer: Cannot compile the ClamAV databases of %s: %s",
                                     folder.c_str(), cl_strerror(compiled));
      }
    } catch (...) {
      // A constructor that throws gets no destructor call, so the engine has to be freed here.
      cl_engine_free(engine_);
      throw;
    }
  }
  ~Engine() { cl_engine_free(engine_); }
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  const cl_engine* get() const { return engine_; }
  unsigned signatures() const { return signatures_; }

 private:
  static void Check(const char* what, cl_error_t result) {
    if (result != CL_SUCCESS) {
      throw zel::exceptions::error("pendra::server::ClamavAnalyzer: Cannot %s: %s", what, cl_strerror(result));
    }
  }
  cl_engine* engine_ = nullptr;
  unsigned signatures_ = 0;
};

ClamavAnalyzer::ClamavAnalyzer(std::string database_folder, std::string temporary_folder, ClamavLimits limits)
    : database_folder_(std::move(database_folder)), temporary_folder_(std::move(temporary_folder)), limits_(limits) {
  engine_ = std::make_shared<const Engine>(database_folder_, temporary_folder_, limits_);
}

ClamavAnalyzer::~ClamavAnalyzer() = default;

std::shared_ptr<const ClamavAnalyzer::Engine> ClamavAnalyzer::Current() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return engine_;
}

void ClamavAnalyzer::Reload() {
  // Built before the lock is taken, so scans can go on starting with the old engine while the
  // databases load. If this throws, engine_ has not been touched. Until the swap both engines are
  // in memory.
  auto engine = std::make_shared<const Engine>(database_folder_, temporary_folder_, limits_);
  std::lock_guard<std::mutex> lock(mutex_);
  engine_ = std::move(engine);
}

unsigned ClamavAnalyzer::signature_count() const { return Current()->signatures(); }

std::vector<AnalysisRecord> ClamavAnalyzer::Scan(const std::string& content, uint64_t) {
  const std::shared_ptr<const Engine> engine = Current();
  AnalysisRecord record;
  record.analyzer = "clamav";
  // The map refers to the bytes of `content` and makes no copy, so they must stay in place until
  // cl_fmap_close.
  cl_fmap_t* map = cl_fmap_open_memory(content.data(), content.size());
  if (!map) {
    record.outcome = AnalysisOutcome::failed;
    record.detail = std::string(kMemoryLimitDetail) + ": ClamAV cannot map the sample";
    return {record};
  }
  cl_scan_options options{};
  options.parse = ~0u;  // every format ClamAV knows
  options.general = CL_SCAN_GENERAL_HEURISTICS;
  // Stopping at a limit is reported as a heuristic name, so that a sample
  // too large or too slow to scan is never answered clean.
  options.heuristic = CL_SCAN_HEURISTIC_EXCEEDS_MAX;
  const char* name = nullptr;
  unsigned long scanned = 0;
  const cl_error_t result = cl_scanmap_callback(map, nullptr, &name, &scanned, engine->get(), &options, nullptr);
  cl_fmap_close(map);
  if (result == CL_CLEAN) {
    record.outcome = AnalysisOutcome::no_match;
  } else if (result == CL_VIRUS && name) {
    const std::string signature(name);
    // Tested before the match branch, because limit names also start with "Heuristics." and would
    // pass for a suspicious match. "Heuristics.Limits.Exceeded.MaxScanTime" gives timed_out,
    // "Heuristics.Limits.Exceeded.MaxFileSize" gives failed.
    if (StartsWith(signature, "Heuristics.Limits.Exceeded")) {
      record.outcome =
          signature.find("MaxScanTime") != std::string::npos ? AnalysisOutcome::timed_out : AnalysisOutcome::failed;
      record.detail = "ClamAV stopped at one of its limits: " + signature;
    } else {
      record.outcome = AnalysisOutcome::match;
      record.match = signature;
      // For example, "PUA.Win.Tool" gives suspicious and "Pendra.Test.Mark.UNOFFICIAL" gives
      // malicious.
      record.verdict = StartsWith(signature, "Heuristics.") || StartsWith(signature, "PUA.") ? "suspicious"
                                                                                             : "malicious";
    }
  } else if (result == CL_VIRUS) {
    // ClamAV gives no name when one of its limits stopped the scan of the
    // whole sample (its file size limit).
    record.outcome = AnalysisOutcome::failed;
    record.detail = "ClamAV stopped at one of its limits without naming it (the sample may be over its file size "
                    "limit of " + std::to_string(limits_.max_file_bytes) + " bytes)";
  } else if (result == CL_EMEM) {
    record.outcome = AnalysisOutcome::failed;
    record.detail = std::string(kMemoryLimitDetail) + ": the ClamAV scan ran out of memory";
  } else if (result == CL_ETIMEOUT) {
    record.outcome = AnalysisOutcome::timed_out;
    record.detail = "the ClamAV scan took over " + std::to_string(limits_.max_scan_ms) + " ms";
  } else {
    // Every other code counts as a failure, so an error this chain does not know is never taken
    // for no match.
    record.outcome = AnalysisOutcome::failed;
    record.detail = std::string("the ClamAV scan failed: ") + cl_strerror(result);
  }
  return {record};
}

}  // namespace pendra::server
