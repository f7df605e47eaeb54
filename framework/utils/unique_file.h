// An open file of a platform::Env that closes itself: the handle every file
// utility of the module reads and writes through.
//
// A unique_file object belongs to one thread at a time.
#pragma once

#include <cstdint>
#include <string>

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

}  // namespace zel::utils
