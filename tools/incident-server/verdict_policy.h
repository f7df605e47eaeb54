// The verdict the incident server gives a file once its analysis has run
// its time: one classification for every file, an override per hash, or
// "never", which keeps files in analysis for as long as a test needs.
//
// A plain value type, not synchronised; the server guards it with its lock.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace zel::tools {

// A classification, or nullopt for "never". Values other than 0, 1 and 2
// are sent as they are, so that clients can be tried against them.
using Verdict = std::optional<int32_t>;

class VerdictPolicy {
 public:
  explicit VerdictPolicy(Verdict for_all) : for_all_(for_all) {}

  void SetForAll(Verdict verdict) { for_all_ = verdict; }
  // Wins over the verdict for all until ClearOverrides.
  void SetFor(const std::string& hash, Verdict verdict) { overrides_[hash] = verdict; }
  void ClearOverrides() { overrides_.clear(); }

  // The verdict for `hash` (raw bytes).
  Verdict For(const std::string& hash) const;
  Verdict for_all() const { return for_all_; }

 private:
  Verdict for_all_;
  std::map<std::string, Verdict> overrides_;
};

}  // namespace zel::tools
