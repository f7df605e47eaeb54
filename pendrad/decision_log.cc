#include "pendrad/decision_log.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "pendrad/json_text.h"
#include "pendrad/log.h"

namespace pendrad {

namespace {

std::string TimeText(std::chrono::system_clock::time_point time) {
  const auto since = time.time_since_epoch();
  const std::time_t seconds = static_cast<std::time_t>(std::chrono::duration_cast<std::chrono::seconds>(since).count());
  const int millis = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count() % 1000);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[96];
  std::snprintf(text, sizeof text, "\"%04d-%02d-%02dT%02d:%02d:%02d.%03dZ\"", utc.tm_year + 1900, utc.tm_mon + 1,
                utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, millis);
  return text;
}

}  // namespace

std::string DecisionLine(const DecisionRecord& record, std::chrono::system_clock::time_point time) {
  return "{\"time\":" + TimeText(time) + ",\"pid\":" + std::to_string(record.pid) +
         ",\"executable\":" + JsonString(record.executable) + ",\"path\":" + JsonString(record.path) +
         ",\"hash\":" + JsonString(record.hash) + ",\"decision\":" + JsonString(record.decision) +
         ",\"reason\":" + JsonString(record.reason) + "}";
}

DecisionLog::DecisionLog(uint32_t per_second, uint32_t burst)
    : per_second_(per_second),
      burst_(std::max<uint32_t>(1, burst)),
      tokens_(burst_),
      refilled_(std::chrono::steady_clock::now()) {}

bool DecisionLog::TakeToken(std::chrono::steady_clock::time_point now) {
  const double elapsed = std::chrono::duration<double>(now - refilled_).count();
  tokens_ = std::min(burst_, tokens_ + elapsed * per_second_);
  refilled_ = now;
  if (tokens_ < 1) return false;
  tokens_ -= 1;
  return true;
}

std::string DecisionLog::SuppressedLineLocked() {
  std::string line = "{\"time\":" + TimeText(std::chrono::system_clock::now()) +
                     ",\"suppressed\":" + std::to_string(suppressed_) + ",\"reason\":\"more than " +
                     std::to_string(static_cast<uint64_t>(per_second_)) + " decision lines a second\"}";
  suppressed_ = 0;
  return line;
}

void DecisionLog::Write(const DecisionRecord& record) {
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
  LogAsIs(DecisionLine(record, std::chrono::system_clock::now()));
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
