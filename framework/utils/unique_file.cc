#include "framework/utils/unique_file.h"

#include "framework/utils/platform/last_error.h"

namespace zel::utils {

using platform::Env;

unique_file& unique_file::operator=(unique_file&& other) noexcept {
  if (this != &other) {
    reset();
    env_ = other.env_;
    handle_ = other.release();
  }
  return *this;
}

unique_file unique_file::open(const std::wstring& path, uint32_t access, uint32_t share,
                              uint32_t disposition, uint32_t flags) {
  Env* env = Env::Current();
  return unique_file(env, env->OpenFile(path, access, share, disposition, flags));
}

void unique_file::reset() {
  if (!valid()) return;
  // Closing runs on error paths too, after the failing call's code was taken
  // or before it is read; it must not replace that code.
  const uint32_t saved = platform::LastError();
  env_->CloseFile(handle_);
  handle_ = platform::kInvalidFile;
  platform::SetLastError(saved);
}

platform::FileHandle unique_file::release() {
  platform::FileHandle handle = handle_;
  handle_ = platform::kInvalidFile;
  return handle;
}

}  // namespace zel::utils
