// The test override of the environment, the same on every platform.
#include "framework/utils/platform/env.h"

#include <atomic>

#include "framework/utils/platform/last_error.h"

namespace zel::platform {

namespace {
std::atomic<Env*> g_override{nullptr};
}  // namespace

Env* Env::Current() {
  Env* env = g_override.load(std::memory_order_acquire);
  return env != nullptr ? env : Default();
}

FileHandle EnvWrapper::OpenFileIn(FolderHandle, const std::wstring&, const std::wstring& path, uint32_t access,
                                  uint32_t share, uint32_t disposition, uint32_t flags, int64_t* size) {
  const FileHandle file = OpenFile(path, access, share, disposition, flags);
  if (file == kInvalidFile || size == nullptr) return file;
  // The open's own code (183 for a file that was there) stays the caller's.
  const uint32_t opened = LastError();
  if (!GetFileSize(file, size)) {
    const uint32_t code = LastError();
    CloseFile(file);
    SetLastError(code);
    return kInvalidFile;
  }
  SetLastError(opened);
  return file;
}

ScopedEnvOverride::ScopedEnvOverride(Env* env)
    : previous_(g_override.exchange(env, std::memory_order_acq_rel)) {}

ScopedEnvOverride::~ScopedEnvOverride() { g_override.store(previous_, std::memory_order_release); }

}  // namespace zel::platform
