// Reading small files of one folder with the least the system allows: the
// folder is held open and each file is opened relative to it, read and
// closed, with no share mode, no size query and no check of what the name
// names. It is the measure of what a read of an entry file cannot avoid, for
// the benchmarks' baselines; the module reads through Env.
//
// A reader may be used from several threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zel::platform {

class PlainFolderReader {
 public:
  // `folder` in UTF-8. On Linux the folder is opened once (O_PATH); on
  // Windows its path is kept and joined with each name.
  explicit PlainFolderReader(const std::string& folder);
  ~PlainFolderReader();
  PlainFolderReader(const PlainFolderReader&) = delete;
  PlainFolderReader& operator=(const PlainFolderReader&) = delete;

  // False when the folder could not be opened (Linux).
  bool valid() const;

  // Reads up to `capacity` bytes of the file `name` (UTF-8, no folder part)
  // into `buffer` with one read call: the bytes read, or -1 when it cannot
  // be opened or read.
  int64_t Read(const std::string& name, void* buffer, size_t capacity) const;

 private:
  std::string folder_;
  intptr_t handle_;
};

}  // namespace zel::platform
