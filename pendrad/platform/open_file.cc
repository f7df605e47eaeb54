/*
 * Keeps, identifies and reads a file through an open descriptor. OwnedDescriptor holds one
 * descriptor and closes it exactly once, while the free functions borrow the number they are given
 * and never close it.
 */
#include "pendrad/platform/open_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace pendrad::platform {

OwnedDescriptor OwnedDescriptor::Duplicate(int fd) {
  OwnedDescriptor copy;
  // A failed duplication stores -1, so the result tests false and its destructor closes nothing.
  copy.fd_ = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  return copy;
}

OwnedDescriptor& OwnedDescriptor::operator=(OwnedDescriptor&& other) noexcept {
  // Without this test, assigning an object to itself would close the descriptor it is meant to
  // keep.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

OwnedDescriptor::~OwnedDescriptor() {
  if (fd_ >= 0) ::close(fd_);
}

bool IdentifyOpenFile(int fd, FileIdentity* identity, std::string* error) {
  struct stat facts {};
  if (::fstat(fd, &facts) != 0) {
    *error = std::strerror(errno);
    return false;
  }
  identity->device = facts.st_dev;
  identity->inode = facts.st_ino;
  identity->size = static_cast<uint64_t>(facts.st_size);
  identity->mtime_ns = static_cast<int64_t>(facts.st_mtim.tv_sec) * 1000000000 + facts.st_mtim.tv_nsec;
  identity->ctime_ns = static_cast<int64_t>(facts.st_ctim.tv_sec) * 1000000000 + facts.st_ctim.tv_nsec;
  return true;
}

std::string PathOfOpenFile(int fd) {
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  std::string path(4096, '\0');
  const ssize_t got = ::readlink(link.c_str(), path.data(), path.size());
  if (got < 0) return {};
  // readlink adds no terminator and returns the length, so the string is cut to it. For a deleted
  // file the kernel appends " (deleted)" to the path.
  path.resize(static_cast<size_t>(got));
  return path;
}

int64_t ReadOpenFileAt(int fd, uint64_t offset, void* buffer, size_t size, std::string* error) {
  for (;;) {
    // Duplicated descriptors share one file position; pread neither uses nor moves it.
    const ssize_t got = ::pread(fd, buffer, size, static_cast<off_t>(offset));
    if (got >= 0) return got;
    if (errno == EINTR) continue;
    *error = std::strerror(errno);
    return -1;
  }
}

}  // namespace pendrad::platform
