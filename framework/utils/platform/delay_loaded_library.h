// A library of the product that a binary loads when it first needs it
// instead of importing it, so that the binary loads without it and only the
// calls that need a missing library fail. The library is taken from the
// folder of the binary that needs it, never from the system's search path:
// a host's folder or the current folder cannot supply a file of that name.
//
// Thread-safe. The first lookup loads the library, once; the outcome, a
// handle or a failure, holds for the process's life, and the library stays
// loaded (a library may not be freed from the static destructors that run
// when the binary that needs it is unloaded).
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

namespace zel::platform {

class DelayLoadedLibrary {
 public:
  // `file_name` as the product ships it ("zelProperty.dll"); `anchor` an
  // object of the binary that needs it, whose folder holds the library.
  DelayLoadedLibrary(const wchar_t* file_name, const void* anchor) : file_name_(file_name), anchor_(anchor) {}
  DelayLoadedLibrary(const DelayLoadedLibrary&) = delete;
  DelayLoadedLibrary& operator=(const DelayLoadedLibrary&) = delete;

  // The address of the export `name` (LoadLibraryExW of the full path, then
  // GetProcAddress; dlopen and dlsym on Linux). Null, with the last error,
  // when the library cannot be loaded (126 for a missing file or one of its
  // own libraries, and when the binary's folder cannot be named, or the
  // loader's code; 126 for every dlopen failure on Linux) or has no such
  // export (127).
  void* Find(const char* name);

  // The file the library is loaded from, for messages, once a Find has
  // returned: its file name alone when the binary's folder cannot be named.
  const std::wstring& path() const { return path_; }
  // True once a Find has loaded the library.
  bool loaded() const { return handle_ != nullptr; }

 private:
  void Load();

  const wchar_t* file_name_;
  const void* anchor_;
  std::once_flag loaded_;
  // Set once, by Load.
  std::wstring path_;
  void* handle_ = nullptr;
  uint32_t load_error_ = 0;
};

}  // namespace zel::platform
