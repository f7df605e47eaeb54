// A fresh private folder under the system's temporary folder for one test,
// removed with everything in it when the object dies. Test-only; use from
// one thread.
#pragma once

#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace zel::platform::testing {

class TempFolder {
 public:
  TempFolder() {
    const char* base = ::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/pendra-test-XXXXXX";
    if (::mkdtemp(&pattern[0]) != nullptr) path_ = pattern;
  }
  ~TempFolder() {
    if (path_.empty()) return;
    // Read-only entries must not stop the clean-up.
    ::nftw(path_.c_str(), &Remove, 16, FTW_DEPTH | FTW_PHYS);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  bool ok() const { return !path_.empty(); }
  const std::string& path() const { return path_; }
  // `name` inside the folder, as a native path and as a wide path.
  std::string Native(const std::string& name) const { return path_ + "/" + name; }
  std::wstring Wide(const std::string& name) const { return Widen(Native(name)); }
  std::wstring Wide() const { return Widen(path_); }

  // Byte by byte, which is exact for the ASCII paths of the tests.
  static std::wstring Widen(const std::string& text) {
    std::wstring wide;
    for (const char c : text) wide += static_cast<wchar_t>(static_cast<unsigned char>(c));
    return wide;
  }

 private:
  static int Remove(const char* path, const struct stat*, int, struct FTW*) {
    ::chmod(path, 0700);
    ::remove(path);
    return 0;
  }

  std::string path_;
};

}  // namespace zel::platform::testing
