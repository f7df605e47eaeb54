// An export's text (WriteEntriesToJson: a JSON array of entry objects) taken
// a few entries at a time, each run of them as a JSON array of its own, for
// ReadEntriesFromJson. A reader of a large store then holds the text and one
// run's entries, never the module's objects for every entry at once.
//
// One instance per thread; the text must outlive it.
#pragma once

#include <cstddef>
#include <string>

namespace pendractl {

class ExportChunks {
 public:
  explicit ExportChunks(const std::wstring& text) : text_(text) {}

  // The next `most` entries (fewer at the end) as "[{...},{...}]"; false
  // when none is left. Throws std::runtime_error for a text that is not an
  // array of objects.
  bool Next(size_t most, std::wstring* chunk);

 private:
  void SkipSpace();

  const std::wstring& text_;
  size_t at_ = 0;
  bool opened_ = false;
  bool first_ = true;  // no entry taken yet
};

}  // namespace pendractl
