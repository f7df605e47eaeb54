/*
 * Reads, replaces and lists files and creates folders with plain POSIX calls, turning each failure
 * into false and the errno text. The functions share no state and can be called in any order;
 * MakePrivateFolder is the only one that builds on another, tightening the mode after MakeFolders
 * has made the path.
 */
#include "pendrad/platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace pendrad::platform {

bool ReadWholeFile(const std::string& path, std::string* text, std::string* error) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *error = std::strerror(errno);
    return false;
  }
  // Cleared only once the file is open, so a missing file leaves the caller's text as it was.
  text->clear();
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      *error = std::strerror(errno);
      ::close(fd);
      return false;
    }
    if (got == 0) break;
    text->append(buffer, static_cast<size_t>(got));
  }
  ::close(fd);
  return true;
}

bool ReplaceFile(const std::string& path, const std::string& text, std::string* error) {
  // The same folder means the same filesystem, which rename needs in order to swap the file in one
  // step.
  const std::string staged = path + ".pendrad-new";
  const int fd = ::open(staged.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    *error = std::strerror(errno);
    return false;
  }
  size_t done = 0;
  while (done < text.size()) {
    // A write may take only part of the text; `done` marks where the next one continues.
    const ssize_t put = ::write(fd, text.data() + done, text.size() - done);
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) {
      *error = std::strerror(errno);
      ::close(fd);
      ::unlink(staged.c_str());
      return false;
    }
    done += static_cast<size_t>(put);
  }
  // The data must reach the disk before the name points to it, or a crash could leave an empty
  // file under the real name. Until the rename succeeds, the old file stays untouched.
  if (::fsync(fd) != 0 || ::close(fd) != 0 || ::rename(staged.c_str(), path.c_str()) != 0) {
    *error = std::strerror(errno);
    ::unlink(staged.c_str());
    return false;
  }
  return true;
}

bool MakeFolders(const std::string& path, std::string* error) {
  // The search starts at 1 to pass over a leading slash. "/a/b/c" makes "/a", then "/a/b"; then no
  // slash is found, substr takes the whole path, and the loop ends after "/a/b/c".
  for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    const std::string part = path.substr(0, slash);
    if (!part.empty() && ::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
      *error = std::strerror(errno);
      return false;
    }
    if (slash == std::string::npos) return true;
  }
}

bool PathExists(const std::string& path) {
  struct stat status;
  // lstat does not follow links, so a dangling symbolic link counts as present.
  return ::lstat(path.c_str(), &status) == 0;
}

bool MakePrivateFolder(const std::string& path, std::string* error) {
  if (!MakeFolders(path, error)) return false;
  // mkdir leaves the mode of an existing folder alone, so it is set here in either case.
  if (::chmod(path.c_str(), 0700) != 0) {
    *error = std::strerror(errno);
    return false;
  }
  return true;
}

bool ModificationTime(const std::string& path, int64_t* ns, std::string* error) {
  struct stat status;
  if (::stat(path.c_str(), &status) != 0) {
    *error = std::strerror(errno);
    return false;
  }
  *ns = static_cast<int64_t>(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec;
  return true;
}

bool ListFolder(const std::string& path, std::vector<std::string>* names, std::string* error) {
  DIR* folder = ::opendir(path.c_str());
  if (!folder) {
    *error = std::strerror(errno);
    return false;
  }
  names->clear();
  // readdir returns null both at the end and on failure; only errno, cleared beforehand, tells
  // them apart.
  errno = 0;
  while (const dirent* item = ::readdir(folder)) {
    const std::string name = item->d_name;
    if (name != "." && name != "..") names->push_back(name);
  }
  const int failed = errno;
  ::closedir(folder);
  if (failed != 0) {
    *error = std::strerror(failed);
    return false;
  }
  return true;
}

}  // namespace pendrad::platform
