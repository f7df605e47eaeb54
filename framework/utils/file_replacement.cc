#include "framework/utils/file_replacement.h"

#include <algorithm>
#include <cstdint>

#include "framework/utils/folder_chain.h"
#include "framework/utils/paths.h"
#include "framework/utils/platform/env.h"
#include "framework/utils/platform/error_text.h"
#include "framework/utils/platform/last_error.h"
#include "framework/utils/staged_files.h"
#include "framework/utils/text.h"
#include "framework/utils/unique_file.h"
#include "zel/exceptions/error.h"

namespace zel::utils {
namespace {

using exceptions::error;
using platform::Env;

// For a caller that gives no message of its own: the file, the step and the
// system's reason.
std::string default_message(const std::wstring& path, replace_step step, uint32_t code) {
  const char* what = step == replace_step::create  ? "cannot create the temporary file"
                     : step == replace_step::write ? "cannot write the temporary file"
                                                   : "cannot put the new content in place";
  return "write_file_replacing '" + to_narrow(path) + "': " + what + ": " + platform::ErrorText(code);
}

}  // namespace

void write_file_replacing(const std::wstring& path, const void* data, size_t size,
                          const std::wstring& staging_folder, const replace_message& message) {
  Env* env = Env::Current();
  std::wstring temporary;
  unique_file file;

  // Takes the failing call's code first: closing and removing the temporary
  // file must not change what the caller is told.
  auto fail = [&](replace_step step) {
    const int32_t code = platform::LastErrorCode();
    file.reset();
    if (!temporary.empty()) env->DeleteFile(temporary);
    const std::string text = message ? message(step) : default_message(path, step, static_cast<uint32_t>(code));
    throw error(code, "%s", text.c_str());
  };

  const std::wstring candidate = join_path(staging_folder, staged_file_name());
  const auto create = [&] {
    return unique_file(env, env->OpenFile(candidate, platform::kGenericWrite, platform::kShareNone,
                                          platform::kCreateNew, platform::kAttributeNormal));
  };
  // The staging folder is there on all but the first save; the folders are
  // made only when the file cannot be created for want of them. A new file
  // that is "not found" lacks its folder too: one that another save made
  // between the failed open and the look that tells the two codes apart.
  file = create();
  const uint32_t open_error = file ? platform::kErrorSuccess : platform::LastError();
  if (open_error == platform::kErrorPathNotFound || open_error == platform::kErrorFileNotFound) {
    if (!create_folder_chain(staging_folder)) fail(replace_step::create);
    file = create();
  }
  if (!file) fail(replace_step::create);
  temporary = candidate;

  // WriteFile counts in 32 bits; larger content goes in pieces.
  constexpr size_t kPiece = size_t{1} << 30;
  const uint8_t* next = static_cast<const uint8_t*>(data);
  for (size_t left = size; left > 0;) {
    const uint32_t piece = static_cast<uint32_t>(std::min(left, kPiece));
    uint32_t written = 0;
    if (!env->WriteFile(file.get(), next, piece, &written)) fail(replace_step::write);
    next += piece;
    left -= piece;
  }
  if (!env->FlushFile(file.get())) fail(replace_step::write);
  // Closed before the replacement: an open file cannot take the target's place
  // on every platform.
  file.reset();
  if (!env->ReplaceFile(temporary, path)) fail(replace_step::replace);
}

}  // namespace zel::utils
