// A file's bytes read whole through the platform layer, up to a cap.
#pragma once

#include <cstdint>
#include <string>

namespace pendra::server {

enum class WholeFileOutcome { read, missing, too_large, failed };

struct WholeFile {
  WholeFileOutcome outcome = WholeFileOutcome::failed;
  std::string bytes;
  std::string problem;  // why it was not read, with the path
};

// Reads `path` (UTF-8) when it holds at most `max_bytes`.
WholeFile ReadWholeFile(const std::string& path, uint64_t max_bytes);

}  // namespace pendra::server
