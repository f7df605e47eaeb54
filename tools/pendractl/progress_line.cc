#include "tools/pendractl/progress_line.h"

#include <algorithm>
#include <iomanip>
#include <sstream>
#include <utility>

#include "framework/utils/platform/standard_error.h"
#include "framework/utils/platform/terminal.h"

namespace pendractl {
namespace {

constexpr size_t kDefaultColumns = 80;
constexpr size_t kBarCells = 24;
// Often enough to look alive, seldom enough to cost nothing.
constexpr auto kRedrawInterval = std::chrono::milliseconds(100);

std::string Figure(double value, int decimals) {
  std::ostringstream text;
  text << std::fixed << std::setprecision(decimals) << value;
  return text.str();
}

std::string Rate(double per_second) { return Figure(per_second, per_second < 10 ? 1 : 0); }

// A terminal that does not tell its width is taken for the classic one.
size_t TerminalColumns() {
  const int columns = zel::platform::StandardErrorColumns();
  return columns > 0 ? static_cast<size_t>(columns) : kDefaultColumns;
}

void Write(const std::string& text) { zel::platform::WriteStandardError(text.data(), text.size()); }

// The line for these counts, at most `columns` wide: the bar goes first
// when it does not fit.
std::string LineText(const std::string& task, ProgressLine::Unit unit, uint64_t done, uint64_t total,
                     uint64_t failed, double seconds, size_t columns) {
  const double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0;
  std::string counts;
  if (unit == ProgressLine::Unit::kBytes) {
    // In the unit that the total reads best in.
    const bool mega = total >= 1000000;
    const double scale = mega ? 1e6 : 1e3;
    const char* name = mega ? " MB" : " kB";
    counts = Figure(static_cast<double>(done) / scale, 1) + "/" + Figure(static_cast<double>(total) / scale, 1) +
             name + ", " + Rate(rate / scale) + name + "/s";
  } else {
    const char* noun = unit == ProgressLine::Unit::kFiles ? "files" : "records";
    counts = std::to_string(done) + "/" + std::to_string(total) + " " + noun;
    if (unit == ProgressLine::Unit::kFiles || failed != 0) counts += ", " + std::to_string(failed) + " failed";
    counts += ", " + Rate(rate) + " " + noun + "/s";
  }
  const size_t filled = total == 0 ? kBarCells : static_cast<size_t>(std::min(done, total) * kBarCells / total);
  const std::string bar = "[" + std::string(filled, '#') + std::string(kBarCells - filled, '.') + "]";
  std::string line = task + " " + bar + " " + counts;
  if (line.size() > columns) line = task + " " + counts;
  return line.substr(0, columns);
}

}  // namespace

ProgressLine::ProgressLine(std::string task, Unit unit)
    : task_(std::move(task)),
      unit_(unit),
      shown_(zel::platform::StandardErrorIsTerminal()),
      columns_(shown_ ? TerminalColumns() : kDefaultColumns),
      start_(Clock::now()),
      drawn_at_(start_ - kRedrawInterval) {}

ProgressLine::~ProgressLine() { Clear(); }

void ProgressLine::Stage(std::string text) {
  stage_ = std::move(text);
  Draw(false);
}

void ProgressLine::Start(uint64_t total) {
  counting_ = true;
  total_ = total;
  Draw(true);
}

void ProgressLine::Advance(uint64_t units, uint64_t failed) {
  done_ += units;
  failed_ += failed;
  Draw(false);
}

void ProgressLine::Note(const std::string& line) {
  Clear();
  Write(line + '\n');
  Draw(true);
}

void ProgressLine::Clear() {
  if (drawn_width_ == 0) return;
  Write('\r' + std::string(drawn_width_, ' ') + '\r');
  drawn_width_ = 0;
}

void ProgressLine::Finish() {
  if (!shown_) return;
  counting_ = true;
  Draw(true);
  Write("\n");
  drawn_width_ = 0;
}

void ProgressLine::Draw(bool now) {
  if (!shown_) return;
  const Clock::time_point at = Clock::now();
  if (!now && at - drawn_at_ < kRedrawInterval) return;
  drawn_at_ = at;
  // One column stays free: a line as wide as the terminal wraps on some.
  const size_t width = columns_ > 1 ? columns_ - 1 : 1;
  std::string text;
  if (counting_) {
    text = LineText(task_, unit_, done_, total_, failed_, std::chrono::duration<double>(at - start_).count(), width);
  } else if (!stage_.empty()) {
    text = (task_ + ": " + stage_).substr(0, width);
  } else {
    return;
  }
  // What was longer before is blanked in the same write.
  const size_t drawn = text.size();
  if (drawn < drawn_width_) text.append(drawn_width_ - drawn, ' ');
  Write('\r' + text);
  drawn_width_ = std::max(drawn, drawn_width_);
}

}  // namespace pendractl
