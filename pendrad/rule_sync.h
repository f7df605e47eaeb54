// The back end's allow and deny lists, fetched from GET
// /v1/rules?identity=ID&cursor=N at start and every push_interval, and kept
// in the verdict store. Each page is applied in one transaction with the
// cursor that follows it, and the next page asked for at once while the
// back end says there is more. An answer with no changes, a failed or
// malformed one, a 5xx, 401 or 403 changes nothing; a 409 (the back end's
// database is not the one the lists came from) sets the cursor to 0 and
// replays the lists over what is kept, dropping nothing first. Cached
// decisions of a changed hash go. One thread of its own.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "pendrad/back_end_request.h"
#include "pendrad/decision_cache.h"
#include "pendrad/running_config.h"
#include "pendrad/verdict_store.h"

namespace pendrad {

struct RulePage {
  uint64_t cursor = 0;
  bool more = false;
  std::vector<RuleChange> changes;
};

// The page of a 200 answer; nothing, with the reason in `error`, for text
// that is not one (a change of a bad hash or list refuses the whole page).
std::optional<RulePage> ParseRulePage(const std::string& body, std::string* error);

class RuleSync {
 public:
  RuleSync(const RunningConfig& config, const std::string& server, const std::string& fleet_token,
           const std::string& identity, VerdictStore& store, DecisionCache& cache);
  ~RuleSync();  // stops and joins
  RuleSync(const RuleSync&) = delete;
  RuleSync& operator=(const RuleSync&) = delete;

  void Stop();

 private:
  void Run();
  // One round: every page up to the newest.
  void FetchAll();
  bool Pause(std::chrono::milliseconds how_long);
  void Tell(const std::string& line);

  const RunningConfig& config_;
  BackEndRequest request_;
  const std::string target_;
  VerdictStore& store_;
  DecisionCache& cache_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::string told_;
  std::thread thread_;  // last: it uses the members above
};

}  // namespace pendrad
