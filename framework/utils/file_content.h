// Reading a file whole, as the module reads its state and settings files.
//
// Every file call goes through platform::Env::Current(), so tests can inject
// faults. The functions keep no state and may be called from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "framework/utils/platform/env.h"

namespace zel::utils {

// How the writers of a file change it. A file that they only ever replace
// whole (an entry file: written under a temporary name and renamed over the
// old one) is read without the share mode's lock on Linux, where a reader
// meets one whole version anyway and the lock would cost two calls per read;
// on Windows the share mode keeps its meaning whichever is given.
enum class file_writes { in_place, replaced_whole };

// The whole content of a file. The file is opened sharing read and delete
// access only, so a file that another party holds open for writing fails
// with 32 (on Linux only for file_writes::in_place). Throws exceptions::error: the open failure with the last error
// and "get_file_content '<path>'"; a size or read failure with the last
// error, a file of 4 GiB or more with 223, each with the message
// "get_file_content '<path>': <what failed>: <the system's text>".
std::vector<uint8_t> get_file_content(const std::wstring& path, file_writes writes = file_writes::in_place);

// get_file_content for a file that others rewrite in place (a settings file
// that an operator edits): opened sharing write access too, so that the read
// never keeps a writer out; the content may then be a partly written file,
// which the caller must detect. The errors of get_file_content.
std::vector<uint8_t> get_shared_file_content(const std::wstring& path);

// get_file_content for a path that may name no file: false, and no error,
// when the file cannot be opened because the path does not exist or names
// a folder (the answer a look at the path before the open would give);
// otherwise true with the content, or the errors of get_file_content. The
// path is looked at only after a failed open; a file missing at the open
// but there at the look (made in between) is opened again. A look that
// fails for another reason than a missing file or folder (2, 3) or a name
// too long for any file (206) proves nothing missing: the open's error is
// thrown.
bool try_get_file_content(const std::wstring& path, std::vector<uint8_t>* content,
                          file_writes writes = file_writes::in_place);

// try_get_file_content of `path`, the file `name` of the folder that
// `folder` (Env::OpenFolder) holds open: opened by name, with its size
// known from the open, into `content`, whose storage is reused. A failed
// open is looked into, and retried, by the path, as try_get_file_content
// does, so a folder removed and made again since it was opened still finds
// its files. The errors of get_file_content, with `path` in the message.
bool try_get_file_content_in(platform::FolderHandle folder, const std::wstring& name, const std::wstring& path,
                             std::vector<uint8_t>* content, file_writes writes = file_writes::in_place);

}  // namespace zel::utils
