// The files of a staging folder: the temporary files that saves and
// deletions put there on their way (write_file_replacing,
// delete_file_through), named so that what a process left behind when it
// ended mid-operation can be told by its age and removed.
//
// Every folder call goes through platform::Env::Current(), so tests can
// inject faults. Stateless; safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zel::utils {

// The name of a new file in a staging folder (write_file_replacing,
// delete_file_through): the real clock's time as 16 hexadecimal digits, a
// new GUID and ".tmp", so that a file left behind when its process ended
// mid-operation can be told by its age.
std::wstring staged_file_name();

// Deletes the files of `staging_folder` whose staged names were made more
// than `max_age` (100-ns units) before or after the real clock's present;
// an operation still under way is younger by far. Other files and folders
// are left alone. Returns how many were deleted; a missing folder has none.
size_t remove_stale_staged_files(const std::wstring& staging_folder, int64_t max_age);

}  // namespace zel::utils
