// What the daemon learns about a file from the descriptor of its event:
// never by its path, so that a file swapped meanwhile cannot fool it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace pendrad::platform {

struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  uint64_t size = 0;
  int64_t mtime_ns = 0;
  int64_t ctime_ns = 0;
  bool operator==(const FileIdentity& other) const {
    return device == other.device && inode == other.inode && size == other.size && mtime_ns == other.mtime_ns &&
           ctime_ns == other.ctime_ns;
  }
};

// A descriptor of one's own for the same open file: it stays valid after the
// event's descriptor is answered and closed (its number may then be reused).
class OwnedDescriptor {
 public:
  static OwnedDescriptor Duplicate(int fd);
  OwnedDescriptor() = default;
  OwnedDescriptor(OwnedDescriptor&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  OwnedDescriptor& operator=(OwnedDescriptor&& other) noexcept;
  OwnedDescriptor(const OwnedDescriptor&) = delete;
  OwnedDescriptor& operator=(const OwnedDescriptor&) = delete;
  ~OwnedDescriptor();
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// False with the reason in `error`.
bool IdentifyOpenFile(int fd, FileIdentity* identity, std::string* error);

// The path the descriptor was opened by, as the kernel tells it now.
std::string PathOfOpenFile(int fd);

// Reads up to `size` bytes at `offset`; the count read (0 at the end), or
// -1 with the reason in `error`.
int64_t ReadOpenFileAt(int fd, uint64_t offset, void* buffer, size_t size, std::string* error);

}  // namespace pendrad::platform
