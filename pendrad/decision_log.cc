/*
 * Turns decision records into JSON lines and limits how many reach the log. Write tries for a
 * token under the mutex, then either counts the record as suppressed or logs it, after any pending
 * count. Lines go to LogAsIs once the mutex is released, and Flush reports a count that no later
 * line has carried.
 */
#include "pendrad/decision_log.h"

#include <algorithm>

#include "pendrad/json_text.h"
#include "pendrad/log.h"
#include "pendrad/platform/wall_clock.h"

namespace pendrad {

namespace {

std::string TimeText() { return "\"" + platform::UtcTimestamp() + "\""; }

}  // namespace

std::string DecisionLine(const DecisionRecord& record) {
  return "{\"time\":" + TimeText() + ",\"pid\":" + std::to_string(record.pid) +
         ",\"executable\":" + JsonString(record.executable) + ",\"path\":" + JsonString(record.path) +
         ",\"hash\":" + JsonString(record.hash) + ",\"decision\":" + JsonString(record.decision) +
         ",\"reason\":" + JsonString(record.reason) + "}";
}

// The burst is at least 1, since a bucket capped below one token could never let a line through.
DecisionLog::DecisionLog(uint32_t per_second, uint32_t burst)
    : per_second_(per_second),
      burst_(std::max<uint32_t>(1, burst)),
      tokens_(burst_),
      refilled_(std::chrono::steady_clock::now()) {}

bool DecisionLog::TakeToken(std::chrono::steady_clock::time_point now) {
  const double elapsed = std::chrono::duration<double>(now - refilled_).count();
  // With 10 a second and a burst of 20, an empty bucket gains 2.5 tokens in 0.25 s: two lines pass
  // and 0.5 stays for later.
  tokens_ = std::min(burst_, tokens_ + elapsed * per_second_);
  refilled_ = now;
  if (tokens_ < 1) return false;
  tokens_ -= 1;
  return true;
}

std::string DecisionLog::SuppressedLineLocked() {
  std::string line = "{\"time\":" + TimeText() +
                     ",\"suppressed\":" + std::to_string(suppressed_) + ",\"reason\":\"more than " +
                     std::to_string(static_cast<uint64_t>(per_second_)) + " decision lines a second\"}";
  // The count restarts here, so the caller must log the returned line or the number is lost.
  suppressed_ = 0;
  return line;
}

void DecisionLog::Write(const DecisionRecord& record) {
  // Returns before anything is counted, so Flush stays silent too.
  if (per_second_ <= 0) return;  // no decision lines at all
  std::string suppressed;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!TakeToken(std::chrono::steady_clock::now())) {
      ++suppressed_;
      return;
    }
    if (suppressed_ > 0) suppressed = SuppressedLineLocked();
  }
  if (!suppressed.empty()) LogAsIs(std::move(suppressed));
  LogAsIs(DecisionLine(record));
}

void DecisionLog::Flush() {
  std::string suppressed;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (suppressed_ == 0) return;
    suppressed = SuppressedLineLocked();
  }
  LogAsIs(std::move(suppressed));
}

}  // namespace pendrad
