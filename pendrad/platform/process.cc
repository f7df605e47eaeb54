/*
 * Answers questions about processes from /proc and system calls, and sets environment variables.
 * Failed lookups give 0 or an empty string rather than an error, since a process may vanish at any
 * moment.
 */
#include "pendrad/platform/process.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

namespace pendrad::platform {

int32_t CurrentProcessId() { return static_cast<int32_t>(::getpid()); }

int32_t ParentProcessId(int32_t pid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/stat";
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char buffer[1024];
  const ssize_t got = ::read(fd, buffer, sizeof buffer - 1);
  ::close(fd);
  if (got <= 0) return 0;
  const std::string stat(buffer, static_cast<size_t>(got));
  // "pid (comm) state ppid ...": the name may hold spaces and parentheses.
  const size_t close = stat.rfind(')');
  // The parent's number starts four characters after the last parenthesis, past a space, the state
  // letter and another space. In "42 (a) b) S 7 ..." that parenthesis is at 8, so parsing starts
  // at 12 and stol stops after the 7.
  if (close == std::string::npos || close + 4 >= stat.size()) return 0;
  try {
    return static_cast<int32_t>(std::stol(stat.substr(close + 4)));
  } catch (...) {
    return 0;
  }
}

std::string HostName() {
  char name[256] = {};
  // The last byte is held back so that a truncated name still ends in zero.
  if (::gethostname(name, sizeof(name) - 1) != 0) return {};
  return name;
}

std::string ProgramOfProcess(int32_t pid) {
  const std::string link = "/proc/" + std::to_string(pid) + "/exe";
  std::string path(4096, '\0');
  const ssize_t got = ::readlink(link.c_str(), path.data(), path.size());
  if (got < 0) return {};
  path.resize(static_cast<size_t>(got));
  return path;
}

void SetEnvironmentVariable(const std::string& name, const std::string& value) {
  ::setenv(name.c_str(), value.c_str(), 1);
}

}  // namespace pendrad::platform
