// The files that the arguments of a batch name: each file as given, and the
// files of each folder, those of its sub-folders too when asked. Folders are
// walked in name order without following links to folders (a link named as
// an argument is followed, as the user chose it), so no walk can loop.
// Stateless and thread-safe.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace pendractl {

struct BatchFiles {
  std::vector<std::string> files;  // to be read, in the order found
  // One line each, naming the path: what was left out on purpose (a FIFO,
  // socket or device in a folder, a link to a folder in a walk of
  // sub-folders) ...
  std::vector<std::string> skipped;
  // ... and what could not be taken: a folder that cannot be listed, a
  // FIFO, socket or device named as an argument.
  std::vector<std::string> failed;
};

// Collects the files of `arguments`. An argument that names nothing, or
// cannot be looked at, is kept among the files: reading it tells why.
// `found` is told the number of files found so far after each folder.
BatchFiles CollectBatchFiles(const std::vector<std::string>& arguments, bool recursive,
                             const std::function<void(size_t)>& found);

}  // namespace pendractl
