/*
 * Sorts the arguments of a batch into paths to read, paths skipped and failures. CollectBatchFiles
 * looks at each argument and hands folders to Walk, which appends to the same BatchFiles, so
 * results keep the order of the arguments. A folder that cannot be listed becomes a line in
 * failed, and the collection goes on.
 */
#include "tools/pendractl/batch_files.h"

#include <algorithm>

#include "framework/utils/platform/env.h"
#include "framework/utils/platform/error_text.h"
#include "framework/utils/platform/file_status.h"
#include "framework/utils/platform/last_error.h"
#include "framework/utils/text.h"
#include "tools/pendractl/paths.h"

namespace pendractl {
namespace {

class Walk {
 public:
  // The callback and the batch are held by reference, so both must outlive the walk.
  Walk(bool recursive, const std::function<void(size_t)>& found, BatchFiles* batch)
      : recursive_(recursive), found_(found), batch_(*batch) {}

  void Folder(const std::string& folder) {
    std::vector<zel::platform::DirectoryEntry> entries;
    if (!zel::platform::Env::Current()->ListFolder(zel::to_wide(folder), &entries)) {
      batch_.failed.push_back("cannot list " + folder + ": " + zel::platform::ErrorText(zel::platform::LastError()));
      return;
    }
    // The same order on every run and platform, whatever the file system's.
    std::sort(entries.begin(), entries.end(),
              [](const zel::platform::DirectoryEntry& l, const zel::platform::DirectoryEntry& r) {
                return l.name < r.name;
              });
    // Held back until this folder's own files are in: with a sub-folder "a" and a file "b", "b"
    // comes before the files of "a".
    std::vector<std::string> sub_folders;
    for (const zel::platform::DirectoryEntry& entry : entries) {
      std::string path = JoinPath(folder, zel::to_narrow(entry.name));
      if (entry.is_directory) {
        // Without recursion, folders and links to them are passed over without a line in skipped.
        if (!recursive_) continue;
        if (entry.is_link) {
          batch_.skipped.push_back("skipped " + path + ": a link to a folder, not followed");
        } else {
          sub_folders.push_back(std::move(path));
        }
      } else if (entry.is_other) {
        batch_.skipped.push_back("skipped " + path + ": not a regular file (a FIFO, socket or device)");
      } else {
        batch_.files.push_back(std::move(path));
      }
    }
    // The count is the total over all arguments so far, not this folder's share, and is told
    // before the sub-folders are entered. A folder that could not be listed has returned above
    // without a call.
    found_(batch_.files.size());
    for (const std::string& sub_folder : sub_folders) Folder(sub_folder);
  }

 private:
  const bool recursive_;
  const std::function<void(size_t)>& found_;
  BatchFiles& batch_;
};

}  // namespace

BatchFiles CollectBatchFiles(const std::vector<std::string>& arguments, bool recursive,
                             const std::function<void(size_t)>& found) {
  BatchFiles batch;
  Walk walk(recursive, found, &batch);
  for (const std::string& argument : arguments) {
    zel::platform::FileStatus status;
    if (!zel::platform::GetFileStatus(zel::to_wide(argument), &status)) {
      batch.files.push_back(argument);
    } else if (status.kind == zel::platform::FileKind::kFolder) {
      walk.Folder(argument);
    } else if (status.kind == zel::platform::FileKind::kOther) {
      batch.failed.push_back("cannot read " + argument + ": not a regular file (a FIFO, socket or device)");
    } else {
      batch.files.push_back(argument);
    }
  }
  return batch;
}

}  // namespace pendractl
