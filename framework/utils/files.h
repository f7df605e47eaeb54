// File utilities shared by the module's state files: reading a whole file,
// joining and splitting paths, creating folder chains, deleting, listing a
// folder, reading a file's version and replacing a file safely.
//
// Every file and folder call goes through platform::Env::Current(), so tests
// can inject faults. The functions keep no state and may be called from any
// thread; a unique_file object belongs to one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "framework/utils/platform/env.h"

namespace zel::utils {

// Owns one open file of an Env and closes it on destruction. Move-only.
class unique_file {
 public:
  unique_file() = default;
  unique_file(platform::Env* env, platform::FileHandle handle) : env_(env), handle_(handle) {}
  ~unique_file() { reset(); }

  unique_file(unique_file&& other) noexcept : env_(other.env_), handle_(other.release()) {}
  unique_file& operator=(unique_file&& other) noexcept;
  unique_file(const unique_file&) = delete;
  unique_file& operator=(const unique_file&) = delete;

  // Env::Current()->OpenFile; the result is invalid (with the last error
  // set) when the open failed.
  static unique_file open(const std::wstring& path, uint32_t access, uint32_t share,
                          uint32_t disposition, uint32_t flags);

  bool valid() const { return handle_ != platform::kInvalidFile; }
  explicit operator bool() const { return valid(); }
  platform::FileHandle get() const { return handle_; }
  platform::Env* env() const { return env_; }

  // Closes the file now (without touching the last error); a no-op when invalid.
  void reset();
  // Gives up ownership without closing.
  platform::FileHandle release();

 private:
  platform::Env* env_ = nullptr;
  platform::FileHandle handle_ = platform::kInvalidFile;
};

// The whole content of a file. The file is opened sharing read and delete
// access only, so a file that another party holds open for writing fails
// with 32. Throws exceptions::error: the open failure with the last error
// and "get_file_content '<path>'"; a size or read failure with the last
// error and an empty message; a file of 4 GiB or more with 223.
std::vector<uint8_t> get_file_content(const std::wstring& path);

// get_file_content for a path that may name no file: false, and no error,
// when the file cannot be opened because the path does not exist or names
// a folder (the answer a look at the path before the open would give);
// otherwise true with the content, or the errors of get_file_content. The
// path is looked at only after a failed open; a file missing at the open
// but there at the look (made in between) is opened again.
bool try_get_file_content(const std::wstring& path, std::vector<uint8_t>* content);

// The folder and the name joined by one platform separator ('\' on Windows,
// '/' on Linux) unless either side already has a separator ('\' or '/')
// there. The folder is trimmed of spaces and tabs; a folder enclosed in
// double quotes is joined inside them and the result re-quoted. An empty
// folder gives the name; an empty name gives the (trimmed) folder.
std::wstring join_path(const std::wstring& folder, const std::wstring& name);

// The text after the last backslash, or after the last slash when there is
// no backslash, or the whole path when there is neither.
std::wstring name_part(const std::wstring& path);

// Creates every folder along `path` (ignoring failures on the way) and then
// `path` itself. True when `path` is a folder afterwards; the last error of
// the final creation (183 when it existed) stays for the caller.
bool create_folder_chain(const std::wstring& path);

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

// The full paths of the entries of `folder` whose names match `pattern`
// (the module passes "*"; '*' and '?' are understood, letters match
// without regard to ASCII case), recursing into matching subfolders when
// `recurse` is set and listing folders themselves unless `files_only` is
// set. A folder that cannot be listed gives an empty set.
std::set<std::wstring> list_folder(const std::wstring& folder, const std::wstring& pattern,
                                   bool recurse, bool files_only);

struct file_version {
  uint16_t major = 0;
  uint16_t minor = 0;
  uint16_t build = 0;
  uint16_t revision = 0;
};

// The file version from a file's version resource. Throws exceptions::error
// with the last error and "GetFileVersionInfoSizeW" (no resource),
// "GetFileVersionInfoW", "VerQueryValueW" or "VerQueryValueW signature is
// invalid". The function shares the structure's name, as stat() does; use
// `struct file_version` or auto to name the result.
struct file_version file_version(const std::wstring& path);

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

// The step of write_file_replacing that failed.
enum class replace_step {
  create,   // creating the staging folder or the temporary file
  write,    // writing or flushing the temporary file
  replace,  // putting the temporary file in place of the target
};

// Builds the message of the error thrown for a failed step.
using replace_message = std::function<std::string(replace_step)>;

// Saves `data` as the new content of `path` without ever leaving a partial
// file there: the data goes to a new uniquely named temporary file in
// `staging_folder` (created when missing; it must be on the same volume as
// `path`), is flushed, and then replaces `path` in one step. On failure the
// temporary file is removed, `path` keeps its old content, and
// exceptions::error is thrown with the last error code of the failed call
// and the text `message(step)` (empty when `message` is empty).
void write_file_replacing(const std::wstring& path, const void* data, size_t size,
                          const std::wstring& staging_folder, const replace_message& message);

}  // namespace zel::utils
