// Replacing a file's content in one step, so that no reader and no crash
// ever meets a partial file: the module saves its entry and state files so.
//
// Every file call goes through platform::Env::Current(), so tests can inject
// faults. Stateless; safe from any thread.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace zel::utils {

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
// and the text `message(step)`; without a `message`, the text
// "write_file_replacing '<path>': <what failed>: <the system's text>".
void write_file_replacing(const std::wstring& path, const void* data, size_t size,
                          const std::wstring& staging_folder, const replace_message& message);

}  // namespace zel::utils
