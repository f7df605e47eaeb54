// One JSON line for each execution the daemon decided without its cache:
//   {"time":"2027-01-03T00:40:12.345Z","pid":4242,"executable":"/usr/bin/bash",
//    "path":"/opt/x/tool","hash":"<64 hex>","decision":"deny","reason":"verdict 2"}
// ("executable" is the program that asked to execute "path"; "hash" is
// empty when the file was not hashed.) A token bucket bounds the lines: past
// `burst` lines, `per_second` more a second; what it keeps back is counted
// and told in one line, {"time":...,"suppressed":N,"reason":"..."}, before
// the next line that passes and by Flush. Safe from any thread; the lines go
// through the log's writer thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

namespace pendrad {

struct DecisionRecord {
  int32_t pid = 0;
  std::string executable;
  std::string path;
  std::string hash;  // hex
  std::string decision;  // "allow", "deny" or "hold"
  std::string reason;
};

// The line of `record` at this time, without its newline.
std::string DecisionLine(const DecisionRecord& record);

class DecisionLog {
 public:
  DecisionLog(uint32_t per_second, uint32_t burst);

  void Write(const DecisionRecord& record);
  // Tells what was suppressed since the last line, if anything.
  void Flush();

 private:
  // Under mutex_: refills the bucket and takes a token when there is one.
  bool TakeToken(std::chrono::steady_clock::time_point now);
  std::string SuppressedLineLocked();

  const double per_second_;
  const double burst_;
  std::mutex mutex_;
  double tokens_;
  std::chrono::steady_clock::time_point refilled_;
  uint64_t suppressed_ = 0;
};

}  // namespace pendrad
