#include "pendrad/decision.h"

#include <algorithm>
#include <chrono>
#include <exception>

#include "pendrad/file_digest.h"
#include "pendrad/hex.h"
#include "pendrad/log.h"
#include "pendrad/platform/process.h"
#include "pendrad/submission.h"
#include "pendrad/wide_text.h"

namespace pendrad {

namespace {

bool Listed(const std::vector<Sha256>& hashes, const Sha256& hash) {
  return std::find(hashes.begin(), hashes.end(), hash) != hashes.end();
}

bool UnderAllowedPath(const std::vector<std::string>& prefixes, const std::string& path) {
  for (const std::string& prefix : prefixes) {
    if (path.compare(0, prefix.size(), prefix) != 0) continue;
    // "/opt/a" covers "/opt/a" and "/opt/a/x", not "/opt/ab".
    if (path.size() == prefix.size() || prefix.back() == '/' || path[prefix.size()] == '/') return true;
  }
  return false;
}

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

constexpr int64_t kClockUnitsPerMinute = 600000000;

// A file written without pause gets the failure answer after this many.
constexpr int kHashPasses = 3;

}  // namespace

Decision::Decision(const RunningConfig& config, zel::pendra::IPendraModule& module, DecisionCache& cache,
                   HeldExecutions& held, WorkQueue<CaptureJob>& captures, VerdictStore& store, PackageTrust& trust,
                   int32_t timeout_minutes, StatusFigures& figures, DecisionLog& decision_log,
                   WorkQueue<Job>& decisions)
    : config_(config),
      module_(module),
      cache_(cache),
      held_(held),
      captures_(captures),
      store_(store),
      trust_(trust),
      timeout_minutes_(timeout_minutes),
      figures_(figures),
      decision_log_(decision_log),
      decisions_(decisions),
      self_(platform::CurrentProcessId()) {}

// The module times an analysis out by storing the verdict 0 with the time
// of the check that found the creation plus the time-out behind it.
bool Decision::TimedOutEntry(const zel::pendra::PendraEntryIfc& entry) const {
  const int64_t last_check = entry.GetLastStatusCheckTime();
  return entry.GetClassification() == zel::pendra::Undetermined && last_check != 0 &&
         last_check >= entry.GetCreationTime() + int64_t{timeout_minutes_} * kClockUnitsPerMinute;
}

Decision::Outcome Decision::OutcomeOf(int32_t classification) {
  switch (classification) {
    case zel::pendra::Clean:
    case zel::pendra::Undetermined:
      return Outcome::allow;
    case zel::pendra::Malicious:
    case zel::pendra::Suspicious:
      return Outcome::deny;
    case zel::pendra::Unclassified:
      return Outcome::hold;
    default:
      return Outcome::mode;  // a value this daemon does not know
  }
}

void Decision::Decide(PermissionEvent event, const CacheLookup& lookup) {
  try {
    DecideOrThrow(event, lookup);
  } catch (const std::exception& e) {
    Log(std::string("cannot decide an execution: ") + e.what());
  } catch (...) {
    Log("cannot decide an execution");
  }
  // An execution neither answered nor held gets the failure answer as
  // `event` goes; a held one waits for its verdict or its deadline.
}

void Decision::DecideOrThrow(PermissionEvent& event, const CacheLookup& lookup) {
  platform::FileIdentity file = lookup.file;
  std::optional<bool> cached = lookup.cached;
  std::string error;
  if (!lookup.done) {
    if (!platform::IdentifyOpenFile(event.fd(), &file, &error)) {
      AnswerFailure(event, platform::PathOfOpenFile(event.fd()), "cannot identify the file: " + error);
      return;
    }
    // A cached allow needs nothing more: the common case costs one fstat.
    cached = cache_.Find(file);
    if (cached) {
      figures_.CacheHit();
    } else {
      figures_.CacheMiss();
    }
  }
  if (cached && *cached) {
    event.Answer(true);
    figures_.Count(DecisionKind::cached_allow);
    return;
  }
  // The submitter and whatever else the daemon starts must never wait for
  // it, not even on a denial cached for another process. The module starts
  // its submitter through a short-lived intermediate child, which is still
  // waiting for the execution it started to begin.
  const int32_t parent = platform::ParentProcessId(event.pid());
  if (parent == self_ || (parent > 1 && platform::ParentProcessId(parent) == self_)) {
    // No decision line either: the submitter's own starts are no news.
    event.Answer(true);
    figures_.Count(DecisionKind::own);
    return;
  }
  if (cached) {
    event.Answer(false);
    figures_.Count(DecisionKind::cached_deny);
    return;
  }
  const std::shared_ptr<const Config> config = config_.get();
  const std::string path = platform::PathOfOpenFile(event.fd());
  if (file.size > config->max_hash_bytes) {
    ModeAnswer(event, path, "", "larger than max_hash_bytes");
    return;
  }
  std::optional<PackageFile> package;
  if (const std::shared_ptr<const PackageDatabase> packages = trust_.database()) package = packages->Find(path);
  Sha256 hash;
  Md5 md5{};
  const bool check_package = package && package->digest;
  // Once answered, the execution runs what the file holds then: a file
  // written while it was read is read again, so that the decision (and the
  // cache, under the version it was taken for) is of the bytes that run.
  for (int pass = 1;; ++pass) {
    if (!DigestOpenFile(event.fd(), config->max_hash_bytes, &hash, check_package ? &md5 : nullptr, &error)) {
      AnswerFailure(event, path, "cannot hash the file: " + error);
      return;
    }
    platform::FileIdentity after;
    if (!platform::IdentifyOpenFile(event.fd(), &after, &error)) {
      AnswerFailure(event, path, "cannot identify the file: " + error);
      return;
    }
    if (after == file) break;
    file = after;
    if (pass == kHashPasses) {
      AnswerFailure(event, path, "it was written each time it was hashed");
      return;
    }
    if (file.size > config->max_hash_bytes) {
      ModeAnswer(event, path, "", "larger than max_hash_bytes");
      return;
    }
  }
  const std::string hex = HexOf(hash);
  if (Listed(config->deny_hashes, hash)) {
    AnswerDecided(event, false, DecisionKind::deny, path, hex, "deny rule");
    cache_.Put(file, hash, false);
    return;
  }
  if (Listed(config->allow_hashes, hash) || UnderAllowedPath(config->allow_paths, path)) {
    AnswerDecided(event, true, DecisionKind::allow, path, hex,
                  Listed(config->allow_hashes, hash) ? "allow rule" : "allowed path");
    cache_.Put(file, hash, true);
    return;
  }
  // The back end's lists, after the configuration's own rules: a machine's
  // operator has the last word on the machine.
  const RuleList listed = store_.FindRule(hash);
  if (listed != RuleList::none) {
    const bool allow = listed == RuleList::allow;
    AnswerDecided(event, allow, allow ? DecisionKind::allow : DecisionKind::deny, path, hex,
                  allow ? "back end's allow list" : "back end's deny list");
    cache_.Put(file, hash, allow);
    return;
  }
  std::string signer;
  if (package && check_package && md5 != *package->digest) {
    // dpkg may have put the new version in place before pendrad read its
    // new digest: read the database again if it changed, and look again.
    trust_.Refresh(false);
    if (const std::shared_ptr<const PackageDatabase> packages = trust_.database()) {
      const std::optional<PackageFile> again = packages->Find(path);
      if (again) package = again;
    }
  }
  if (package) {
    if (check_package && package->digest && md5 == *package->digest) {
      AnswerDecided(event, true, DecisionKind::allow, path, hex, "unchanged file of package " + package->package);
      cache_.Put(file, hash, true);
      return;
    }
    // A file of a package that is not as installed is anyone's file now;
    // its package names it in the capture.
    signer = package->package;
    Log(path + (package->digest ? " differs from the file of package " : " has no digest in package ") + signer);
  }
  CaptureJob job{hash, path, file, platform::OwnedDescriptor(), signer};
  if (const std::optional<StoredVerdict> stored = store_.Find(hash)) {
    // Kept open past the answer (which closes the event's descriptor) for
    // the submission a refresh may need.
    if (NowMs() - stored->learnt_ms >= int64_t{config->verdict_refresh} * 1000) {
      job.fd = platform::OwnedDescriptor::Duplicate(event.fd());
    }
    const std::string reason = "stored verdict " + std::to_string(stored->verdict);
    if (stored->timed_out) {
      ModeAnswer(event, path, hex, "its analysis timed out");
    } else {
      switch (OutcomeOf(stored->verdict)) {
        case Outcome::allow:
          AnswerDecided(event, true, DecisionKind::allow, path, hex, reason);
          cache_.Put(file, hash, true);
          break;
        case Outcome::deny:
          AnswerDecided(event, false, DecisionKind::deny, path, hex, reason);
          cache_.Put(file, hash, false);
          break;
        case Outcome::hold:
        case Outcome::mode:
          ModeAnswer(event, path, hex, reason);
          break;
      }
    }
    if (job.fd) RefreshIfOld(job);
    return;
  }
  const zel::pendra::EntryRef entry = module_.FindEntry(hash);
  if (entry) {
    const int32_t classification = entry->GetClassification();
    const bool timed_out = TimedOutEntry(*entry);
    if (classification != zel::pendra::Unclassified) {
      // Learnt by a check of another host of the same store, or before the
      // daemon started: kept from now on.
      if (timed_out) {
        store_.TimedOut(hash, entry->GetLastStatusCheckTime(), NowMs());
      } else {
        store_.Resolved(hash, classification, entry->GetLastStatusCheckTime(), NowMs());
      }
    }
    if (timed_out) {
      ModeAnswer(event, path, hex, "its analysis timed out");
      return;
    }
    const std::string reason = "verdict " + std::to_string(classification);
    switch (OutcomeOf(classification)) {
      case Outcome::allow:
        AnswerDecided(event, true, DecisionKind::allow, path, hex, reason);
        cache_.Put(file, hash, true);
        return;
      case Outcome::deny:
        AnswerDecided(event, false, DecisionKind::deny, path, hex, reason);
        cache_.Put(file, hash, false);
        return;
      case Outcome::mode:
        ModeAnswer(event, path, hex, reason);
        return;
      case Outcome::hold:
        break;
    }
  }
  job.fd = platform::OwnedDescriptor::Duplicate(event.fd());
  if (!job.fd) {
    AnswerFailure(event, path, "cannot keep the file open for its capture");
    return;
  }
  LogDecision(event, path, hex, "hold", entry ? "waiting for its verdict" : "unknown: captured and submitted");
  figures_.Count(DecisionKind::hold);
  const auto now = std::chrono::steady_clock::now();
  const HeldExecutions::Held held = held_.Hold(
      hash, HeldExecution{std::move(event), file, path, now + std::chrono::seconds(config->hold_seconds), now});
  Log("holding " + path + " (" + hex + "), " + std::to_string(held.waiting) + " waiting on it");
  if (!held.first) return;
  if (entry && !entry->ShouldSubmit()) {
    held_.Evaluated(hash);  // submitted already: the verdict watch asks for it
    return;
  }
  if (!captures_.TryPush(job)) {
    Log("cannot capture " + path + " (" + hex + "): too many captures wait; it gets the mode's answer in time");
    held_.Evaluated(hash);
  }
}

// The execution was answered by the stored verdict; an old one is asked for
// again through the module, once at a time, and the file_resolved that
// answers it updates the store.
void Decision::RefreshIfOld(CaptureJob& job) {
  {
    std::lock_guard<std::mutex> lock(refreshing_mutex_);
    if (!refreshing_.insert(job.hash).second) return;
  }
  job.refresh = true;
  if (!captures_.TryPush(job)) {
    std::lock_guard<std::mutex> lock(refreshing_mutex_);
    refreshing_.erase(job.hash);
  }
}

void Decision::Capture(CaptureJob& job) {
  if (job.refresh) {
    try {
      // A classified entry the module still keeps is never asked for
      // again: it goes, and the capture below makes the module ask.
      const zel::pendra::EntryRef entry = module_.FindEntry(job.hash);
      if (!entry || entry->GetClassification() != zel::pendra::Unclassified) {
        if (entry) module_.RemoveFile(job.hash);
        Log("asking again for the verdict of " + job.path + " (" + HexOf(job.hash) + ")");
        CaptureOrThrow(job);
      }
    } catch (const std::exception& e) {
      Log("cannot ask again for the verdict of " + job.path + ": " + e.what());
    } catch (...) {
      Log("cannot ask again for the verdict of " + job.path);
    }
    std::lock_guard<std::mutex> lock(refreshing_mutex_);
    refreshing_.erase(job.hash);
    return;
  }
  try {
    CaptureOrThrow(job);
  } catch (const std::exception& e) {
    Log("cannot capture " + job.path + " (" + HexOf(job.hash) + "): " + e.what());
  } catch (...) {
    Log("cannot capture " + job.path + " (" + HexOf(job.hash) + ")");
  }
  held_.Evaluated(job.hash);
}

void Decision::CaptureOrThrow(CaptureJob& job) {
  const std::string hex = HexOf(job.hash);
  const zel::pendra::EntryRef entry =
      module_.AddFile(job.hash, WideFromBytes(job.path), job.file.size, WideFromBytes(job.signer));
  Log("captured " + job.path + " (" + hex + ")" + (job.signer.empty() ? "" : ", signer " + job.signer));
  if (!entry) return;  // the first check removed it; the verdict watch sees no entry
  if (!job.refresh && ApplyVerdict(job.hash, entry->GetClassification())) return;
  if (entry->GetClassification() != zel::pendra::Unclassified) return;
  if (!entry->ShouldSubmit()) return;
  std::string content;
  std::string error;
  if (job.file.size <= config_.get()->max_submit_bytes && !ReadOpenFile(job.fd.get(), job.file.size, &content, &error)) {
    Log("cannot read " + job.path + " for its submission: " + error + "; metadata only");
    content.clear();
  }
  const std::string request = BuildSubmission(job.hash, job.path, job.file.size, content);
  module_.SendFileToServer(job.hash, reinterpret_cast<const uint8_t*>(request.data()),
                           static_cast<uint32_t>(request.size()));
  Log("submitted " + job.path + " (" + hex + ")" + (content.empty() ? ", metadata only" : ""));
}

bool Decision::ApplyVerdict(const Sha256& hash, int32_t classification) {
  Outcome outcome = OutcomeOf(classification);
  if (outcome == Outcome::hold) return false;
  if (classification == zel::pendra::Undetermined) {
    const std::optional<StoredVerdict> stored = store_.Find(hash);
    if (stored && stored->timed_out) outcome = Outcome::mode;
  }
  cache_.ForgetHash(hash);
  std::vector<HeldExecution> released = held_.Take(hash);
  const std::string hex = HexOf(hash);
  const std::string reason = "verdict " + std::to_string(classification);
  for (HeldExecution& execution : released) {
    HoldEnded(execution);
    if (DecidedAgain(execution)) continue;
    if (outcome == Outcome::mode) {
      ModeAnswer(execution.event, execution.path, hex, reason);
      continue;
    }
    const bool allow = outcome == Outcome::allow;
    AnswerDecided(execution.event, allow, allow ? DecisionKind::allow : DecisionKind::deny, execution.path, hex,
                  reason);
    cache_.Put(execution.file, hash, allow);
  }
  if (!released.empty()) {
    Log(std::string(outcome == Outcome::allow ? "allow " : "deny ") + released.front().path + " (" + HexOf(hash) +
        "): verdict " + std::to_string(classification) + ", " + std::to_string(released.size()) + " released");
  }
  return true;
}

void Decision::ApplyTimedOut(const Sha256& hash) {
  cache_.ForgetHash(hash);
  const std::string hex = HexOf(hash);
  for (HeldExecution& execution : held_.Take(hash)) {
    HoldEnded(execution);
    if (DecidedAgain(execution)) continue;
    ModeAnswer(execution.event, execution.path, hex, "its analysis timed out");
  }
}

void Decision::ExpireHeld() {
  for (auto& [hash, execution] : held_.TakeExpired(std::chrono::steady_clock::now())) {
    HoldEnded(execution);
    if (DecidedAgain(execution)) continue;
    ModeAnswer(execution.event, execution.path, HexOf(hash), "no verdict within hold_seconds");
  }
}

void Decision::ReleaseAll() {
  for (HeldExecution& execution : held_.TakeAll()) {
    HoldEnded(execution);
    AnswerFailure(execution.event, execution.path, "pendrad stops");
  }
}

void Decision::ModeAnswer(PermissionEvent& event, const std::string& path, const std::string& hash,
                          const std::string& why) {
  if (config_.get()->mode == Mode::lockdown) {
    AnswerDecided(event, false, DecisionKind::lockdown_deny, path, hash, why + " (lockdown)");
  } else {
    AnswerDecided(event, true, DecisionKind::would_deny, path, hash, why + "; would deny in lockdown (monitor)");
  }
}

void Decision::AnswerDecided(PermissionEvent& event, bool allow, DecisionKind kind, const std::string& path,
                             const std::string& hash, const std::string& reason) {
  // The program that asks is read before the answer, which lets the
  // execution replace it; the line is written after it.
  DecisionRecord record;
  record.pid = event.pid();
  record.executable = platform::ProgramOfProcess(record.pid);
  event.Answer(allow);
  figures_.Count(kind);
  record.path = path;
  record.hash = hash;
  record.decision = allow ? "allow" : "deny";
  record.reason = reason;
  decision_log_.Write(record);
}

void Decision::AnswerFailure(PermissionEvent& event, const std::string& path, const std::string& reason) {
  DecisionRecord record;
  record.pid = event.pid();
  record.executable = platform::ProgramOfProcess(record.pid);
  record.decision = event.failure_answer() ? "allow" : "deny";
  event.AnswerFailure();
  record.path = path;
  record.reason = reason + "; failure answer";
  decision_log_.Write(record);
}

void Decision::LogDecision(const PermissionEvent& event, const std::string& path, const std::string& hash,
                           const std::string& decision, const std::string& reason) {
  DecisionRecord record;
  record.pid = event.pid();
  record.executable = platform::ProgramOfProcess(event.pid());
  record.path = path;
  record.hash = hash;
  record.decision = decision;
  record.reason = reason;
  decision_log_.Write(record);
}

void Decision::HoldEnded(const HeldExecution& execution) {
  figures_.HoldEnded(std::chrono::steady_clock::now() - execution.since);
}

// The kernel denies writes to a file only once its execution is let go: a
// file rewritten while its execution waited runs its new bytes, which the
// verdict of the old ones does not cover. The workers decide it again, as a
// new execution, off the thread that brings verdicts.
bool Decision::DecidedAgain(HeldExecution& execution) {
  platform::FileIdentity now;
  std::string error;
  if (platform::IdentifyOpenFile(execution.event.fd(), &now, &error) && now == execution.file) return false;
  Job job;
  job.execution = std::move(execution.event);
  if (decisions_.TryPush(job)) {
    Log(execution.path + " was written while its execution was held; deciding it again");
  } else {
    AnswerFailure(job.execution, execution.path, "written while it was held, and the queue is full");
  }
  return true;
}

}  // namespace pendrad
