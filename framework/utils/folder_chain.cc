/*
 * Creates each prefix of a path that ends in a separator, shortest first, then the path itself,
 * and judges success by the attributes found afterwards.
 */
#include "framework/utils/folder_chain.h"

#include "framework/utils/paths.h"
#include "framework/utils/platform/env.h"
#include "framework/utils/platform/last_error.h"

namespace zel::utils {

using platform::Env;

bool create_folder_chain(const std::wstring& path) {
  Env* env = Env::Current();
  for (size_t i = 1; i < path.size(); ++i) {
    if (is_separator(path[i])) env->CreateDirectory(path.substr(0, i + 1));
  }
  // Clears what the prefixes left behind, so that 0 can only speak for the final creation.
  platform::SetLastError(platform::kErrorSuccess);
  env->CreateDirectory(path);
  const uint32_t creation_error = platform::LastError();
  const uint32_t attributes = env->GetAttributes(path);
  // The attribute query may have changed the last error, so the creation's is put back.
  platform::SetLastError(creation_error);
  return attributes != platform::kInvalidAttributes && (attributes & platform::kAttributeDirectory) != 0;
}

}  // namespace zel::utils
