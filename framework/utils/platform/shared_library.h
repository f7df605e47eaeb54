// Loading a shared library and finding its exports, as a host does
// (LoadLibraryW/GetProcAddress/FreeLibrary; dlopen/dlsym/dlclose).
// Used by host programs and whole-module tests. Not thread-safe per object.
#pragma once

#include <string>

namespace zel::platform {

class SharedLibrary {
 public:
  SharedLibrary() = default;
  ~SharedLibrary() { Close(); }
  SharedLibrary(const SharedLibrary&) = delete;
  SharedLibrary& operator=(const SharedLibrary&) = delete;

  // False, with error() describing why, when the library cannot be loaded.
  bool Open(const std::string& path);
  // The address of an exported symbol, or null.
  void* Symbol(const char* name) const;
  // Unloads the library; its exit handlers run now.
  void Close();
  bool is_open() const { return handle_ != nullptr; }
  const std::string& error() const { return error_; }

 private:
  void* handle_ = nullptr;
  std::string error_;
};

}  // namespace zel::platform
