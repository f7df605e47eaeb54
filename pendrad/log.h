// The daemon's log lines, on standard error (the journal under systemd).
// While the daemon runs, lines go to a bounded queue that one writer thread
// empties: a standard error that blocks (a journal that is rotating, a
// terminal scrolled back) never holds a worker, and the thread that reads
// events writes nothing at all. A line the queue cannot take is dropped and
// counted, and the count is told once the writer catches up.
#pragma once

#include <string>

namespace pendrad {

// "pendrad: LINE".
void Log(const std::string& line);
// A line written as it is (a JSON object of the decision log).
void LogAsIs(std::string line);

// While one lives, lines go through the writer thread; before and after,
// straight to standard error. Its end writes every queued line.
class LogWriter {
 public:
  explicit LogWriter(size_t capacity = 4096);
  ~LogWriter();
  LogWriter(const LogWriter&) = delete;
  LogWriter& operator=(const LogWriter&) = delete;
};

}  // namespace pendrad
