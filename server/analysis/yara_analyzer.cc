/*
 * Compiles the YARA rule files of a folder into one set and scans samples in memory with it. A
 * Rules object is either fully built or its constructor throws, and the analyzer holds the current
 * one in a shared pointer guarded by mutex_. Scan copies that pointer and works without the lock,
 * so Reload can put a new set in place while older scans finish on theirs. The library reports
 * through C callbacks, whose user_data pointer leads back to the caller's state: the first compile
 * error, or the records of matching rules.
 */
#include "server/analysis/yara_analyzer.h"

#include <yara.h>

#include <algorithm>
#include <vector>

#include "framework/utils/platform/env.h"
#include "framework/utils/platform/error_text.h"
#include "framework/utils/platform/last_error.h"
#include "framework/utils/text.h"
#include "server/analysis/sample_scanner.h"
#include "server/analysis/whole_file.h"
#include "zel/exceptions/error.h"

namespace pendra::server {
namespace {

// A rule file larger than this is refused rather than read whole.
constexpr uint64_t kMaxRuleFileBytes = 64u << 20;

// The name must be longer than the suffix and the case must agree: "a.yar" passes, ".yar" and
// "a.YAR" do not.
bool IsRuleFile(const std::string& name) {
  for (const char* suffix : {".yar", ".yara"}) {
    const std::string ending(suffix);
    if (name.size() > ending.size() && name.compare(name.size() - ending.size(), ending.size(), ending) == 0) {
      return true;
    }
  }
  return false;
}

// The library counts its users: one reference per analyzer.
class LibraryReference {
 public:
  // When this throws, the destructor does not run, so a failed initialise is not paired with a
  // finalize.
  LibraryReference() {
    if (yr_initialize() != ERROR_SUCCESS) {
      throw zel::exceptions::error("pendra::server::YaraAnalyzer: Cannot initialise the YARA library");
    }
  }
  ~LibraryReference() { yr_finalize(); }
};

// What the compiler reports while it reads one file.
struct CompileErrors {
  // Points at the path of the file being compiled. It must be set before the file is added,
  // because the callback dereferences it.
  const std::string* file = nullptr;
  std::string first;
};

// Warnings are ignored and only the first error is kept, in the form "folder/a.yar:12: message".
void OnCompileMessage(int error_level, const char*, int line_number, const YR_RULE*, const char* message,
                      void* user_data) {
  auto* errors = static_cast<CompileErrors*>(user_data);
  if (error_level != YARA_ERROR_LEVEL_ERROR || !errors->first.empty()) return;
  errors->first = *errors->file + ":" + std::to_string(line_number) + ": " + message;
}

struct ScanState {
  std::vector<AnalysisRecord> matches;
};

// Called by the library during yr_rules_scan_mem. Returning CALLBACK_CONTINUE lets the scan go on,
// so every matching rule is collected and not just the first.
int OnScanMessage(YR_SCAN_CONTEXT*, int message, void* message_data, void* user_data) {
  if (message != CALLBACK_MSG_RULE_MATCHING) return CALLBACK_CONTINUE;
  const auto* rule = static_cast<const YR_RULE*>(message_data);
  AnalysisRecord record;
  record.analyzer = "yara";
  record.outcome = AnalysisOutcome::match;
  record.match = rule->identifier;
  // A rule that states no verdict still sends the file to an analyst.
  record.verdict = "suspicious";
  const YR_META* meta = nullptr;
  yr_rule_metas_foreach(rule, meta) {
    // The type is tested first, because only a string meta has a usable `string`. Just the exact
    // value "malicious" raises the verdict: a rule with verdict "clean" stays suspicious, and its
    // detail shows what it asked for. If a rule has several such metas, one "malicious" is enough,
    // while the detail shows the last.
    if (meta->type == META_TYPE_STRING && std::string(meta->identifier) == "verdict") {
      const std::string asked(meta->string);
      if (asked == "malicious") record.verdict = asked;
      record.detail = "verdict = \"" + asked + "\"";
    }
  }
  static_cast<ScanState*>(user_data)->matches.push_back(std::move(record));
  return CALLBACK_CONTINUE;
}

}  // namespace

// One compiled set, shared by the scans that started on it.
class YaraAnalyzer::Rules {
 public:
  explicit Rules(const std::string& folder) {
    std::vector<std::string> names;
    if (!zel::platform::Env::Current()->ListFileNames(zel::to_wide(folder), &names)) {
      // Fetched before the message is built, as other platform calls could replace it.
      const uint32_t error = zel::platform::LastError();
      throw zel::exceptions::error(static_cast<int32_t>(error),
                                   "pendra::server::YaraAnalyzer: Cannot list the YARA rule folder %s: %s",
                                   folder.c_str(), zel::platform::ErrorText(error).c_str());
    }
    names.erase(std::remove_if(names.begin(), names.end(), [](const std::string& n) { return !IsRuleFile(n); }),
                names.end());
    // Makes the compile order independent of the folder listing. Order matters in YARA, where a
    // rule can refer only to rules defined before it.
    std::sort(names.begin(), names.end());
    YR_COMPILER* compiler = nullptr;
    if (yr_compiler_create(&compiler) != ERROR_SUCCESS) {
      throw zel::exceptions::error("pendra::server::YaraAnalyzer: Cannot create a YARA compiler: out of memory");
    }
    CompileErrors errors;
    // The compiler keeps the address of `errors`, which therefore has to live as long as rules are
    // being added.
    yr_compiler_set_callback(compiler, OnCompileMessage, &errors);
    try {
      for (const std::string& name : names) {
        const std::string path = folder + "/" + name;
        const WholeFile text = ReadWholeFile(path, kMaxRuleFileBytes);
        if (text.outcome != WholeFileOutcome::read) {
          throw zel::exceptions::error("pendra::server::YaraAnalyzer: Cannot read the YARA rules: %s",
                                       text.problem.c_str());
        }
        errors.file = &path;
        // The result is the number of errors. The null namespace puts all files into the default
        // one, so two files cannot define a rule of the same name.
        if (yr_compiler_add_string(compiler, text.bytes.c_str(), nullptr) != 0) {
          // Covers a failure for which the callback recorded no error.
          if (errors.first.empty()) errors.first = path + ": does not compile";
          throw zel::exceptions::error("pendra::server::YaraAnalyzer: A YARA rule does not compile: %s",
                                       errors.first.c_str());
        }
        // A file that does not compile leaves the compiler unusable, so each
        // is checked as it is added; the name is kept for the next message.
      }
      if (yr_compiler_get_rules(compiler, &rules_) != ERROR_SUCCESS) {
        throw zel::exceptions::error("pendra::server::YaraAnalyzer: Cannot build the YARA rules of %s: out of memory",
                                     folder.c_str());
      }
    } catch (...) {
      // The compiler is a plain C object that nothing else frees. ~Rules does not run when the
      // constructor throws, but the finished library_ member is still destroyed, which releases
      // its library reference.
      yr_compiler_destroy(compiler);
      throw;
    }
    // The built rules do not depend on the compiler and are freed separately in ~Rules.
    yr_compiler_destroy(compiler);
    YR_RULE* rule = nullptr;
    yr_rules_foreach(rules_, rule) { ++count_; }
  }
  ~Rules() { yr_rules_destroy(rules_); }
  Rules(const Rules&) = delete;
  Rules& operator=(const Rules&) = delete;

  YR_RULES* get() const { return rules_; }
  size_t count() const { return count_; }

 private:
  // Initialised before the constructor body and destroyed after the destructor body, so the
  // library is up for the whole life of rules_.
  LibraryReference library_;
  YR_RULES* rules_ = nullptr;
  size_t count_ = 0;
};

// Throws when the rules cannot be built, so no analyzer exists without a set.
YaraAnalyzer::YaraAnalyzer(std::string folder) : folder_(std::move(folder)) {
  rules_ = std::make_shared<const Rules>(folder_);
}

YaraAnalyzer::~YaraAnalyzer() = default;

// The lock covers only the pointer copy; the copy keeps the set alive even if Reload replaces it
// meanwhile.
std::shared_ptr<const YaraAnalyzer::Rules> YaraAnalyzer::Current() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return rules_;
}

void YaraAnalyzer::Reload() {
  // Built before taking the lock, so scans can start while it compiles, and a throw here leaves
  // the current set in use.
  auto rules = std::make_shared<const Rules>(folder_);
  std::lock_guard<std::mutex> lock(mutex_);
  rules_ = std::move(rules);
}

size_t YaraAnalyzer::rule_count() const { return Current()->count(); }

std::vector<AnalysisRecord> YaraAnalyzer::Scan(const std::string& content, uint64_t time_limit_ms) {
  const std::shared_ptr<const Rules> rules = Current();
  // Rounds up to whole seconds: 1500 ms gives 2499 / 1000 = 2 s. The cap keeps the value within an
  // int. A limit of 0 ms gives 0, which YARA takes as no timeout, hence the minimum of 1 where it
  // is used.
  const int timeout_seconds = static_cast<int>(std::min<uint64_t>((time_limit_ms + 999) / 1000, 86400));
  ScanState state;
  const int result = yr_rules_scan_mem(rules->get(), reinterpret_cast<const uint8_t*>(content.data()), content.size(),
                                       SCAN_FLAGS_REPORT_RULES_MATCHING, OnScanMessage, &state,
                                       std::max(timeout_seconds, 1));
  AnalysisRecord record;
  record.analyzer = "yara";
  // Matches found before a failure are kept beside it: a match is a match.
  std::vector<AnalysisRecord> records = std::move(state.matches);
  switch (result) {
    case ERROR_SUCCESS:
      // Matches stand alone after a complete scan; a no_match record is made only when there are
      // none.
      if (!records.empty()) return records;
      record.outcome = AnalysisOutcome::no_match;
      break;
    case ERROR_SCAN_TIMEOUT:
      record.outcome = AnalysisOutcome::timed_out;
      record.detail = "the YARA scan took over " + std::to_string(std::max(timeout_seconds, 1)) + " s";
      break;
    case ERROR_INSUFFICIENT_MEMORY:
      record.outcome = AnalysisOutcome::failed;
      // The prefix is what ScanSampleFile looks for to report that memory ran out, so the detail
      // must keep starting with it.
      record.detail = std::string(kMemoryLimitDetail) + ": the YARA scan ran out of memory";
      break;
    default:
      record.outcome = AnalysisOutcome::failed;
      record.detail = "the YARA scan failed with error " + std::to_string(result);
      break;
  }
  // Follows any matches found earlier, so DecideVerdict can still act on a malicious one although
  // the scan did not finish.
  records.push_back(std::move(record));
  return records;
}

}  // namespace pendra::server
