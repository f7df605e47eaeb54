// A progress line on standard error for a person at a terminal: the task,
// a bar, the count done of the total, the failures and the rate, redrawn in
// place (a carriage return, at most ten times a second). Where standard
// error is no terminal it draws nothing at all, so that pipes, files and
// --json output stay as they are; notes (error lines) are written either
// way. Not thread-safe: one thread drives it.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace pendractl {

class ProgressLine {
 public:
  enum class Unit { kFiles, kRecords, kBytes };

  // `task` leads the line ("capture"). The rate counts from here.
  ProgressLine(std::string task, Unit unit);
  // Takes the line away if it is still drawn (an error ended the run).
  ~ProgressLine();
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  // Whether standard error is a terminal, so that the line is drawn.
  bool shown() const { return shown_; }

  // What the run does before it can count ("looking for files, 12 found").
  void Stage(std::string text);
  // Counting begins: `total` units to do.
  void Start(uint64_t total);
  // `units` more done, `failed` of them failed.
  void Advance(uint64_t units, uint64_t failed = 0);
  // Writes `line` and a line break to standard error, above the progress
  // line, which is drawn again below it.
  void Note(const std::string& line);
  // Takes the line away so that other output can use the terminal; the
  // next change draws it again.
  void Clear();
  // Draws the final counts and ends the line: it stays as the run's summary.
  void Finish();

 private:
  void Draw(bool now);

  using Clock = std::chrono::steady_clock;

  const std::string task_;
  const Unit unit_;
  const bool shown_;
  const size_t columns_;
  const Clock::time_point start_;
  Clock::time_point drawn_at_;
  std::string stage_;
  bool counting_ = false;
  uint64_t done_ = 0;
  uint64_t total_ = 0;
  uint64_t failed_ = 0;
  size_t drawn_width_ = 0;  // what a clear must cover; 0: nothing drawn
};

}  // namespace pendractl
