/*
 * Ties the platform's folder handle to the object's lifetime: opened on construction, closed on
 * destruction.
 */
#include "framework/utils/open_folder.h"

#include <utility>

namespace zel::utils {

// The handle is opened from path_, not from the moved-from parameter, so path_ must stay declared
// before handle_.
open_folder::open_folder(std::wstring path)
    : path_(std::move(path)), handle_(platform::Env::Default()->OpenFolder(path_)) {}

open_folder::~open_folder() { platform::Env::Default()->CloseFolder(handle_); }

}  // namespace zel::utils
