// Deleting a file: with retries, and through a staging folder for a file
// that other threads may still be reading.
//
// Every file call goes through platform::Env::Current(), so tests can inject
// faults. Stateless; safe from any thread.
#pragma once

#include <string>

namespace zel::utils {

// Deletes a file, clearing a read-only attribute first. Tries up to
// `attempts` times, 200 ms apart. False, touching nothing, for a missing
// path or a folder; false when every attempt failed.
bool delete_file(const std::wstring& path, int attempts = 1);

// delete_file with one attempt for a file that other threads may be reading
// (sharing deletion): the file first moves under a new unique name into
// `staging_folder` (created when missing; on the same volume as `path`) and
// is deleted there. Windows keeps the name of a deleted file that is still
// open until its last reader closes it, and until then the name can be
// neither opened nor replaced; moved away, the name is free at once, and the
// file goes when its reader is done. Where the move fails, the file is
// deleted in place. True when `path` no longer names the file (a moved file
// whose deletion failed stays in the staging folder); false, touching
// nothing, for a missing path or a folder.
bool delete_file_through(const std::wstring& path, const std::wstring& staging_folder);

}  // namespace zel::utils
