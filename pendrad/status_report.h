// The status document that the daemon serves and `pendrad status` shows:
// a JSON object (shown as it is by --json), or a few lines of text.
//   {"pid":N,"uptime_seconds":N,"mode":"monitor",
//    "executions":N,                      seen by the reading thread
//    "decisions":{"allow":N,"deny":N,"hold":N,"would_deny":N,"lockdown_deny":N,
//                 "cached_allow":N,"cached_deny":N,"own":N},
//    "failure_answers":N,"queue_full":N,  given by the failure path; of them, for a full queue
//    "cache":{"entries":N,"hits":N,"misses":N,"hit_ratio":R},
//    "held_now":N,
//    "hold_ms":{"holds":N,"p50":R,"p99":R,"max":R},   p50/p99 of the last 4096 holds
//    "queue":{"depth":N,"capacity":N,"captures":N}}
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include <json/value.h>

#include "pendrad/status_figures.h"

namespace pendrad {

// What the document reads; each function is an atomic load or a short lock.
struct StatusSources {
  StatusFigures* figures = nullptr;
  const std::atomic<uint64_t>* executions = nullptr;
  const std::atomic<uint64_t>* queue_full = nullptr;
  std::function<size_t()> cache_entries;
  std::function<size_t()> held_now;
  std::function<size_t()> queue_depth;
  size_t queue_capacity = 0;
  std::function<size_t()> captures_waiting;
  std::string mode;
  int32_t pid = 0;
  std::chrono::steady_clock::time_point started;
};

Json::Value StatusDocument(const StatusSources& sources);
std::string StatusDocumentText(const StatusSources& sources);  // one JSON line

// The text `pendrad status` prints for a document.
std::string StatusAsText(const Json::Value& document);

}  // namespace pendrad
