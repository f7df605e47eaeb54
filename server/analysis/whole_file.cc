/*
 * Loads a file into a string through the platform layer and sorts the result into read, missing,
 * too_large or failed. The size is compared with the cap before the buffer is allocated, so an
 * oversized file costs no memory for its content. A result starts out as failed, and branches that
 * only fill in `problem` rely on that.
 */
#include "server/analysis/whole_file.h"

#include <algorithm>

#include "framework/utils/platform/env.h"
#include "framework/utils/platform/error_text.h"
#include "framework/utils/platform/last_error.h"
#include "framework/utils/text.h"

namespace pendra::server {
namespace {

constexpr uint32_t kErrorFileNotFound = 2;
constexpr uint32_t kErrorPathNotFound = 3;
// Reads go in pieces the layer's 32-bit sizes carry.
constexpr uint64_t kReadChunk = 1u << 30;

}  // namespace

WholeFile ReadWholeFile(const std::string& path, uint64_t max_bytes) {
  WholeFile result;
  zel::platform::Env* env = zel::platform::Env::Current();
  const zel::platform::FileHandle file = env->OpenFile(zel::to_wide(path), zel::platform::kGenericRead,
                                                       zel::platform::kShareRead, zel::platform::kOpenExisting, 0);
  if (file == zel::platform::kInvalidFile) {
    // Taken first, because later platform calls could replace the last error.
    const uint32_t error = zel::platform::LastError();
    result.outcome = error == kErrorFileNotFound || error == kErrorPathNotFound ? WholeFileOutcome::missing
                                                                                 : WholeFileOutcome::failed;
    result.problem = "cannot open " + path + ": " + zel::platform::ErrorText(error);
    return result;
  }
  int64_t size = 0;
  if (!env->GetFileSize(file, &size)) {
    result.problem = "cannot read the size of " + path + ": " + zel::platform::ErrorText(zel::platform::LastError());
  } else if (static_cast<uint64_t>(size) > max_bytes) {
    result.outcome = WholeFileOutcome::too_large;
    result.problem = path + " holds " + std::to_string(size) + " bytes, over the limit of " +
                     std::to_string(max_bytes);
  } else {
    result.bytes.resize(static_cast<size_t>(size));
    uint64_t done = 0;
    bool ok = true;
    // An empty file skips the loop and counts as read. A file of 2.5 GiB takes at least three
    // rounds, of up to 1 GiB, 1 GiB and 0.5 GiB.
    while (ok && done < result.bytes.size()) {
      uint32_t read = 0;
      const auto want = static_cast<uint32_t>(std::min<uint64_t>(kReadChunk, result.bytes.size() - done));
      // A short read is fine, as the next round goes on from `done`. A successful read of zero
      // bytes must stop the loop, or a file that shrank after the size check would keep it running
      // for ever.
      ok = env->ReadFile(file, result.bytes.data() + done, want, &read) && read > 0;
      done += read;
    }
    if (ok) {
      result.outcome = WholeFileOutcome::read;
    } else {
      // Drops the part already read, so a failed result carries no partial content.
      result.bytes.clear();
      result.problem = "cannot read " + path + ": " + zel::platform::ErrorText(zel::platform::LastError());
    }
  }
  env->CloseFile(file);
  return result;
}

}  // namespace pendra::server
