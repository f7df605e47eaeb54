/*
 * Keeps the stored rules in step with the back end from a single thread. Run alternates a FetchAll
 * round with a pause, and each round asks for pages from the cursor in the store, checks them with
 * ParseRulePage, applies them and drops the affected cached decisions. The cursor lives only in
 * the store, so a round that breaks off is continued by the next one from the last page applied.
 * Stop ends both the pause and a request under way.
 */
#include "pendrad/rule_sync.h"

#include <json/json.h>

#include <chrono>
#include <memory>

#include "pendrad/hex.h"
#include "pendrad/log.h"

namespace pendrad {

namespace {

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// A round asks for at most this many pages: a back end that says "more"
// for ever does not keep the thread from its schedule.
constexpr int kMostPagesARound = 10000;

}  // namespace

// Builds the page in a local and returns it only when every change passed. error must not be null:
// each refusal writes its reason there.
std::optional<RulePage> ParseRulePage(const std::string& body, std::string* error) {
  Json::Value root;
  const std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
  // The object check comes before any lookup by key, because jsoncpp does not allow one on an
  // array.
  if (!reader->parse(body.data(), body.data() + body.size(), &root, error) || !root.isObject()) {
    *error = "not a JSON object";
    return std::nullopt;
  }
  const Json::Value& cursor = root["cursor"];
  // A missing key reads as null, so this one test refuses an absent cursor as well as -1 and "3".
  if (!cursor.isUInt64()) {
    *error = "\"cursor\" is not a number of changes";
    return std::nullopt;
  }
  const Json::Value& changes = root["changes"];
  if (!changes.isArray()) {
    *error = "\"changes\" is not an array";
    return std::nullopt;
  }
  RulePage page;
  page.cursor = cursor.asUInt64();
  // Optional: when it is missing or not a boolean, the page counts as the last of its round.
  page.more = root["more"].isBool() && root["more"].asBool();
  page.changes.reserve(changes.size());
  for (Json::ArrayIndex i = 0; i < changes.size(); ++i) {
    const Json::Value& change = changes[i];
    RuleChange rule;
    if (!change.isObject() || !change["hash"].isString() || !ParseSha256(change["hash"].asString(), &rule.hash)) {
      *error = "change " + std::to_string(i) + " has no SHA-256";
      return std::nullopt;
    }
    const std::string list = change["list"].isString() ? change["list"].asString() : std::string();
    if (list == "allow") {
      rule.list = RuleList::allow;
    } else if (list == "deny") {
      rule.list = RuleList::deny;
    } else if (list == "none") {
      rule.list = RuleList::none;
    } else {
      *error = "change " + std::to_string(i) + " names no list (allow, deny or none)";
      return std::nullopt;
    }
    if (change["reason"].isString()) rule.reason = change["reason"].asString();
    page.changes.push_back(std::move(rule));
  }
  return page;
}

// target_ ends in "&cursor=", to which each request appends its number. The references are kept,
// not copied, so their objects must outlive the thread started here.
RuleSync::RuleSync(const RunningConfig& config, const std::string& server, const std::string& fleet_token,
                   const std::string& identity, VerdictStore& store, DecisionCache& cache)
    : config_(config),
      request_(server, fleet_token),
      target_("/v1/rules?identity=" + request_.Escape(identity) + "&cursor="),
      store_(store),
      cache_(cache),
      thread_([this] { Run(); }) {}

RuleSync::~RuleSync() { Stop(); }

void RuleSync::Stop() {
  {
    // Set before request_.Stop, so that once FetchAll returns from a stopped request, Pause sees
    // the flag and Run ends instead of starting another round.
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  request_.Stop();
  if (thread_.joinable()) thread_.join();
}

bool RuleSync::Pause(std::chrono::milliseconds how_long) {
  std::unique_lock<std::mutex> lock(mutex_);
  return !wake_.wait_for(lock, how_long, [this] { return stopping_; });
}

void RuleSync::Tell(const std::string& line) {
  // told_ is used only on the sync thread and so needs no lock.
  if (line == told_) return;
  told_ = line;
  Log(line);
}

void RuleSync::Run() {
  do {
    // The interval is read again after each round, so a reloaded push_interval counts from the
    // next pause on.
    FetchAll();
  } while (Pause(std::chrono::seconds(config_.get()->push_interval)));
}

void RuleSync::FetchAll() {
  BackEndRequest::Limits limits;
  limits.total = std::chrono::seconds(30);
  bool replayed = false;
  for (int pages = 0; pages < kMostPagesARound; ++pages) {
    const uint64_t cursor = store_.RulesCursor();
    const BackEndAnswer answer = request_.Get(target_ + std::to_string(cursor), limits);
    if (answer.stopped) return;
    // Replays at most once a round: a 409 at cursor 0, or a second one after the reset, falls
    // through to the plain failure below instead of looping.
    if (answer.status == 409 && cursor != 0 && !replayed) {
      Log("rules: cursor " + std::to_string(cursor) +
          " is beyond the back end's newest change; fetching the lists again from 0, keeping every rule meanwhile");
      if (!store_.ResetRulesCursor()) return;
      replayed = true;
      continue;
    }
    if (answer.status != 200) {
      Tell("rules: " +
           (answer.status != 0 ? "/v1/rules answered " + std::to_string(answer.status) : answer.error) +
           "; the rules kept stay as they are");
      return;
    }
    std::string error;
    const std::optional<RulePage> page = ParseRulePage(answer.body, &error);
    if (!page) {
      Tell("rules: the back end's page is malformed (" + error + "); the rules kept stay as they are");
      return;
    }
    // Nothing new: the cursor stays too.
    if (page->changes.empty()) {
      // Forgets the last line told, so that the same failure is logged again if it returns after a
      // good answer.
      told_.clear();
      return;
    }
    if (!store_.ApplyRuleChanges(page->changes, page->cursor, NowMs())) return;
    // Done after the store has the new rules; forgetting earlier would let a decision by the old
    // rule be cached again.
    for (const RuleChange& change : page->changes) cache_.ForgetHash(change.hash);
    told_.clear();
    Log("rules: " + std::to_string(page->changes.size()) + " changes applied, cursor " +
        std::to_string(page->cursor) + ", " + std::to_string(store_.rule_count()) + " rules");
    if (!page->more) return;
  }
}

}  // namespace pendrad
