// A folder held open, with its path: the files in it are opened by name
// (platform::Env::OpenFileIn), without another walk down the path.
//
// The folder is held by the real platform (Env::Default()), whichever
// environment is current: an environment that tests install opens the files
// by their paths and ignores the handle. An object is immutable once made
// and may be shared between threads.
#pragma once

#include <string>

#include "framework/utils/platform/env.h"

namespace zel::utils {

class open_folder {
 public:
  // Holds `path` open; a folder that cannot be opened gives an invalid
  // handle, with which every open by name falls back to the path.
  explicit open_folder(std::wstring path);
  ~open_folder();
  open_folder(const open_folder&) = delete;
  open_folder& operator=(const open_folder&) = delete;

  const std::wstring& path() const { return path_; }
  platform::FolderHandle handle() const { return handle_; }

 private:
  std::wstring path_;
  platform::FolderHandle handle_;
};

}  // namespace zel::utils
