/*
 * Reads files by name relative to a folder opened once, so reads stay with that folder even if its
 * path is renamed.
 */
#include "framework/utils/platform/plain_read.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

namespace zel::platform {

PlainFolderReader::PlainFolderReader(const std::string& folder)
    : folder_(folder), handle_(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)) {}

PlainFolderReader::~PlainFolderReader() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

bool PlainFolderReader::valid() const { return handle_ >= 0; }

// Makes one successful read at most: a longer file gives its first capacity bytes, an empty one 0,
// a failure -1.
int64_t PlainFolderReader::Read(const std::string& name, void* buffer, size_t capacity) const {
  const int fd = ::openat(static_cast<int>(handle_), name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  ssize_t read;
  do {
    read = ::read(fd, buffer, capacity);
  } while (read < 0 && errno == EINTR);
  ::close(fd);
  return read;
}

}  // namespace zel::platform
