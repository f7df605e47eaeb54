/*
 * Deletes files through the current Env, either in place with a bounded number of attempts or by
 * first moving them into a staging folder. The second way uses the first twice over: to remove the
 * moved file, and as the fallback when the move fails.
 */
#include "framework/utils/file_deletion.h"

#include "framework/utils/folder_chain.h"
#include "framework/utils/paths.h"
#include "framework/utils/platform/clock.h"
#include "framework/utils/platform/env.h"
#include "framework/utils/platform/last_error.h"
#include "framework/utils/staged_files.h"

namespace zel::utils {

using platform::Env;

bool delete_file(const std::wstring& path, int attempts) {
  Env* env = Env::Current();
  for (;;) {
    const uint32_t attributes = env->GetAttributes(path);
    if (attributes == platform::kInvalidAttributes || (attributes & platform::kAttributeDirectory) != 0 ||
        attempts <= 0) {
      return false;
    }
    env->SetAttributes(path, 0);
    if (env->DeleteFile(path)) return true;
    // No wait follows the last attempt: with attempts = 2 a busy file costs one sleep, and the
    // pass after the second failure returns false at attempts <= 0.
    if (--attempts > 0) platform::SleepMilliseconds(200);
  }
}

bool delete_file_through(const std::wstring& path, const std::wstring& staging_folder) {
  Env* env = Env::Current();
  const uint32_t attributes = env->GetAttributes(path);
  if (attributes == platform::kInvalidAttributes || (attributes & platform::kAttributeDirectory) != 0) {
    return false;
  }
  const std::wstring moved = join_path(staging_folder, staged_file_name());
  bool away = env->ReplaceFile(path, moved);
  if (!away && platform::LastError() == platform::kErrorPathNotFound && create_folder_chain(staging_folder)) {
    away = env->ReplaceFile(path, moved);
  }
  if (!away) return delete_file(path, 1);
  delete_file(moved, 1);
  return true;
}

}  // namespace zel::utils
