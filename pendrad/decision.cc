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

}  // namespace

Decision::Decision(const Config& config, zel::pendra::IPendraModule& module, DecisionCache& cache,
                   HeldExecutions& held, WorkQueue<CaptureJob>& captures, StatusFigures& figures,
                   DecisionLog& decision_log)
    : config_(config),
      module_(module),
      cache_(cache),
      held_(held),
      captures_(captures),
      figures_(figures),
      decision_log_(decision_log),
      self_(platform::CurrentProcessId()) {}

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

void Decision::Decide(PermissionEvent event) {
  try {
    DecideOrThrow(event);
  } catch (const std::exception& e) {
    Log(std::string("cannot decide an execution: ") + e.what());
  } catch (...) {
    Log("cannot decide an execution");
  }
  // An execution neither answered nor held gets the failure answer as
  // `event` goes; a held one waits for its verdict or its deadline.
}

void Decision::DecideOrThrow(PermissionEvent& event) {
  platform::FileIdentity file;
  std::string error;
  if (!platform::IdentifyOpenFile(event.fd(), &file, &error)) {
    AnswerFailure(event, platform::PathOfOpenFile(event.fd()), "cannot identify the file: " + error);
    return;
  }
  // A cached allow needs nothing more: the common case costs one fstat.
  const std::optional<bool> cached = cache_.Find(file);
  if (cached) {
    figures_.CacheHit();
  } else {
    figures_.CacheMiss();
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
  const std::string path = platform::PathOfOpenFile(event.fd());
  if (file.size > config_.max_hash_bytes) {
    ModeAnswer(event, path, "", "larger than max_hash_bytes");
    return;
  }
  Sha256 hash;
  if (!DigestOpenFile(event.fd(), config_.max_hash_bytes, &hash, &error)) {
    AnswerFailure(event, path, "cannot hash the file: " + error);
    return;
  }
  const std::string hex = HexOf(hash);
  if (Listed(config_.deny_hashes, hash)) {
    AnswerDecided(event, false, DecisionKind::deny, path, hex, "deny rule");
    cache_.Put(file, hash, false);
    return;
  }
  if (Listed(config_.allow_hashes, hash) || UnderAllowedPath(config_.allow_paths, path)) {
    AnswerDecided(event, true, DecisionKind::allow, path, hex,
                  Listed(config_.allow_hashes, hash) ? "allow rule" : "allowed path");
    cache_.Put(file, hash, true);
    return;
  }
  const zel::pendra::EntryRef entry = module_.FindEntry(hash);
  if (entry) {
    switch (OutcomeOf(entry->GetClassification())) {
      case Outcome::allow:
        AnswerDecided(event, true, DecisionKind::allow, path, hex,
                      "verdict " + std::to_string(entry->GetClassification()));
        cache_.Put(file, hash, true);
        return;
      case Outcome::deny:
        AnswerDecided(event, false, DecisionKind::deny, path, hex,
                      "verdict " + std::to_string(entry->GetClassification()));
        cache_.Put(file, hash, false);
        return;
      case Outcome::mode:
        ModeAnswer(event, path, hex, "verdict " + std::to_string(entry->GetClassification()));
        return;
      case Outcome::hold:
        break;
    }
  }
  CaptureJob job{hash, path, file, platform::OwnedDescriptor::Duplicate(event.fd())};
  if (!job.fd) {
    AnswerFailure(event, path, "cannot keep the file open for its capture");
    return;
  }
  LogDecision(event, path, hex, "hold", entry ? "waiting for its verdict" : "unknown: captured and submitted");
  figures_.Count(DecisionKind::hold);
  const auto now = std::chrono::steady_clock::now();
  const HeldExecutions::Held held = held_.Hold(
      hash, HeldExecution{std::move(event), file, path, now + std::chrono::seconds(config_.hold_seconds), now});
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

void Decision::Capture(CaptureJob& job) {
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
  const zel::pendra::EntryRef entry = module_.AddFile(job.hash, WideFromBytes(job.path), job.file.size, L"");
  Log("captured " + job.path + " (" + hex + ")");
  if (!entry) return;  // the first check removed it; the verdict watch sees no entry
  if (ApplyVerdict(job.hash, entry->GetClassification())) return;
  if (!entry->ShouldSubmit()) return;
  std::string content;
  std::string error;
  if (job.file.size <= config_.max_submit_bytes && !ReadOpenFile(job.fd.get(), job.file.size, &content, &error)) {
    Log("cannot read " + job.path + " for its submission: " + error + "; metadata only");
    content.clear();
  }
  const std::string request = BuildSubmission(job.hash, job.path, job.file.size, content);
  module_.SendFileToServer(job.hash, reinterpret_cast<const uint8_t*>(request.data()),
                           static_cast<uint32_t>(request.size()));
  Log("submitted " + job.path + " (" + hex + ")" + (content.empty() ? ", metadata only" : ""));
}

bool Decision::ApplyVerdict(const Sha256& hash, int32_t classification) {
  const Outcome outcome = OutcomeOf(classification);
  if (outcome == Outcome::hold) return false;
  cache_.ForgetHash(hash);
  std::vector<HeldExecution> released = held_.Take(hash);
  const std::string hex = HexOf(hash);
  const std::string reason = "verdict " + std::to_string(classification);
  for (HeldExecution& execution : released) {
    HoldEnded(execution);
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

void Decision::ExpireHeld() {
  for (auto& [hash, execution] : held_.TakeExpired(std::chrono::steady_clock::now())) {
    HoldEnded(execution);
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
  if (config_.mode == Mode::lockdown) {
    AnswerDecided(event, false, DecisionKind::lockdown_deny, path, hash, why + " (lockdown)");
  } else {
    AnswerDecided(event, true, DecisionKind::would_deny, path, hash,
                  why + "; would deny in lockdown (monitor)");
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

void Decision::Forget(const ChangedFile& changed) {
  platform::FileIdentity file;
  std::string error;
  if (platform::IdentifyOpenFile(changed.fd(), &file, &error)) cache_.ForgetFile(file.device, file.inode);
}

}  // namespace pendrad
