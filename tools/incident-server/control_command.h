// One request to the incident server's control endpoint, parsed and
// checked as a whole before anything of it is applied.
//
// The body is a JSON object; every key is optional and they combine:
//   "reset": true                  forget all hashes and faults, restore the start options
//   "verdict": N | "never"         the verdict for all files, or with
//   "hash": "<hex>"                  for that file only
//   "analysis_seconds": S          how long an analysis takes (S >= 0, fractions allowed)
//   "usual_duration_ms": N         the usual duration announced
//   "on_server": "<hex>"           put a file on the server without a submission
//   "fault": "<kind>"              arm a fault (see fault.h for the names), with
//   "ms": N                          the wait of "delay" (required there, only there)
//   "count": N                       the next N requests only (N >= 1)
//   "endpoint": "result"|"submit"    the endpoint it hits, "result" when absent
//
// Free function without state; safe from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/incident-server/fault.h"
#include "tools/incident-server/verdict_policy.h"

namespace zel::tools {

struct ControlCommand {
  bool reset = false;
  std::optional<Verdict> verdict;
  std::optional<std::string> verdict_hash;  // raw bytes
  std::optional<std::chrono::milliseconds> analysis_time;
  std::optional<uint64_t> usual_duration_ms;
  std::optional<std::string> on_server;  // raw bytes
  std::optional<Fault> fault;
  Endpoint fault_endpoint = Endpoint::result;
};

// Every key a body may carry, for the program's help.
const std::vector<std::string_view>& ControlCommandKeys();

// Throws zel::exceptions::error (87) naming what is wrong with `body`.
ControlCommand ParseControlCommand(const std::string& body);

}  // namespace zel::tools
