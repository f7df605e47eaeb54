#include "components/zeltrace/rotating_log.h"

#include <algorithm>

#include "framework/utils/folder_chain.h"
#include "framework/utils/platform/env.h"
#include "framework/utils/platform/last_error.h"

// How several processes share one log (the product's services and
// pendractl all log to the store's file):
//
// Every writer appends in one write to the end of the file, so whole lines
// of all writers land one after another without any lock. Before each line
// a writer asks its own open file for its size; only when the line would
// take it past the limit does it take the file's rotation lock, and under
// it checks that the name still leads to the file it holds. If so, it
// renames the file away ("<name>.1") and everyone's next line goes to a new
// file under the name; if not, another writer rotated first, and it just
// opens the file that now has the name. A writer that holds a file renamed
// away finds it full at its next line (it was rotated because it was full),
// so it moves on at once, and the lock keeps two writers from rotating one
// file twice.
//
// Nothing is lost or written twice by this: a line goes to exactly one
// file. A writer whose size check came just before another writer's
// rotation may still add its one line to the file just renamed, past the
// limit by that line. A lock around every line would close that gap, at a
// lock and an unlock for every line of every process; a few lines over the
// limit are not worth that.

namespace zel::log::detail {
namespace {

std::wstring ParentFolder(const std::wstring& path) {
  const size_t separator = path.find_last_of(L"\\/");
  return separator == std::wstring::npos || separator == 0 ? std::wstring() : path.substr(0, separator);
}

}  // namespace

std::unique_ptr<RotatingLog> RotatingLog::Open(const std::wstring& path, int64_t max_bytes, int keep) {
  std::unique_ptr<RotatingLog> log(new RotatingLog(path, max_bytes, keep));
  if (!log->Reopen()) return nullptr;
  return log;
}

bool RotatingLog::Reopen() {
  file_.reset();
  file_ = platform::LogFile::Open(path_);
  // A missing folder may read as a missing file when another writer made
  // the folder in between.
  const uint32_t error = platform::LastError();
  if (!file_ && (error == platform::kErrorPathNotFound || error == platform::kErrorFileNotFound)) {
    const std::wstring folder = ParentFolder(path_);
    if (!folder.empty() && utils::create_folder_chain(folder)) file_ = platform::LogFile::Open(path_);
  }
  return file_ != nullptr;
}

std::wstring RotatingLog::RotatedName(int number) const { return path_ + L"." + std::to_wstring(number); }

void RotatingLog::Append(std::string_view line) {
  if (!file_ && !Reopen()) return;
  int64_t size = 0;
  bool named = true;
  // A file deleted under the writer would swallow every line unseen.
  if (!file_->Query(&size, &named) || !named) {
    if (!Reopen() || !file_->Query(&size, &named)) return;
  }
  const int64_t length = static_cast<int64_t>(line.size());
  if (size > 0 && size + length > max_bytes_ && size >= retry_at_) {
    Rotate(size);
    if (!file_) return;
  }
  // A failed write (a full disk) drops the line; the caller's work goes on.
  file_->Append(line.data(), static_cast<uint32_t>(line.size()));
}

void RotatingLog::Rotate(int64_t size) {
  platform::Env* env = platform::Env::Default();
  // Without the lock (a file system without byte-range locks) the name
  // check alone still keeps most double rotations away.
  const bool locked = file_->Lock();
  if (file_->IsAt(path_)) {
    // The oldest kept file is replaced by the one before it, and so on down
    // to the current file; a missing one in between fails alone. A step that
    // fails otherwise (Windows moves no file another process has open) ends
    // the rotation there: the next step would replace the file still in
    // place and lose its lines.
    bool moved = true;
    for (int number = keep_ - 1; number >= 2 && moved; --number) {
      if (!env->ReplaceFile(RotatedName(number - 1), RotatedName(number))) {
        const uint32_t error = platform::LastError();
        moved = error == platform::kErrorFileNotFound || error == platform::kErrorPathNotFound;
      }
    }
    if (moved) moved = env->ReplaceFile(path_, RotatedName(1));
    // Keeping the current file alone: renamed first, so that the name is
    // free at once even where a deletion waits for the file's last handle.
    if (moved && keep_ == 1) env->DeleteFile(RotatedName(1));
    if (!moved) {
      // Windows cannot replace a rotated file that another process still
      // has open; try again once the file has grown a little more, not at
      // every line.
      retry_at_ = size + std::max<int64_t>(max_bytes_ / 8, 1);
      if (locked) file_->Unlock();
      return;
    }
  }
  if (locked) file_->Unlock();
  retry_at_ = 0;
  Reopen();
}

}  // namespace zel::log::detail
