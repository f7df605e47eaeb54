// The machine state that seeds the random generator.
#include "framework/utils/platform/entropy.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/statvfs.h>
#include <sys/sysinfo.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>

#include "framework/utils/platform/last_error.h"
#include "framework/utils/platform/posix/errno_map.h"

namespace zel::platform {
namespace {

using posix::Fail;
using posix::FailFromErrno;

constexpr int64_t kNanosecondsPerSecond = 1000000000;
constexpr uint64_t kFileTimeUnitsPerSecond = 10000000;

}  // namespace

// Fills the whole buffer or fails; on failure the start of it may already be written. A size of 0
// succeeds without a system call.
bool CryptoRandom(void* buffer, uint32_t size) {
  unsigned char* out = static_cast<unsigned char*>(buffer);
  uint32_t filled = 0;
  // Large requests may come back in parts.
  while (filled < size) {
    // With flags 0 the call waits until the kernel's generator has been seeded. A signal during
    // that wait gives EINTR, and the loop asks again.
    const ssize_t count = ::getrandom(out + filled, size - filled, 0);
    if (count > 0) {
      filled += static_cast<uint32_t>(count);
    } else if (count < 0 && errno != EINTR) {
      return FailFromErrno();
    }
  }
  return true;
}

bool MemoryStatus(uint64_t* available_physical, uint64_t* available_page_file) {
  struct sysinfo info;
  if (::sysinfo(&info) != 0) return FailFromErrno();
  // The sysinfo counts are in multiples of mem_unit; 0 is taken as plain bytes.
  const uint64_t unit = info.mem_unit != 0 ? info.mem_unit : 1;
  *available_physical = static_cast<uint64_t>(info.freeram) * unit;
  // Windows' page file figure is the memory that can still be committed.
  *available_page_file = (static_cast<uint64_t>(info.freeram) + info.freeswap) * unit;
  return true;
}

// Measures the file system of the current folder, so the answer depends on where the process runs.
// The block count is the one open to unprivileged users, in units of f_frsize.
bool DiskFreeBytes(uint64_t* free_bytes_available) {
  struct statvfs status;
  if (::statvfs(".", &status) != 0) return FailFromErrno();
  *free_bytes_available = static_cast<uint64_t>(status.f_bavail) * status.f_frsize;
  return true;
}

bool SystemTimes(uint64_t* idle, uint64_t* kernel, uint64_t* user) {
  const int fd = ::open("/proc/stat", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return FailFromErrno();
  char line[512];
  ssize_t count;
  do {
    // Leaves one byte for the terminator. Only the first line is parsed, so the rest of the file
    // may be cut off.
    count = ::read(fd, line, sizeof line - 1);
  } while (count < 0 && errno == EINTR);
  // Saved because close may overwrite errno.
  const int read_error = errno;
  ::close(fd);
  if (count < 0) return Fail(posix::WindowsErrorFromErrno(read_error));
  line[count] = '\0';

  // The first line sums all processors, in clock ticks:
  // cpu user nice system idle iowait irq softirq ...
  unsigned long long ticks[7] = {};
  // The first four fields are required, since idle is the fourth; later ones that are absent stay
  // 0.
  if (std::sscanf(line, "cpu %llu %llu %llu %llu %llu %llu %llu", &ticks[0], &ticks[1], &ticks[2], &ticks[3],
                  &ticks[4], &ticks[5], &ticks[6]) < 4) {
    return Fail(kErrorInvalidData);
  }
  const long ticks_per_second = ::sysconf(_SC_CLK_TCK);
  if (ticks_per_second <= 0) return Fail(kErrorInvalidData);
  // File time units per tick: at 100 ticks a second this is 100000, so 250 ticks become 25000000,
  // or 2.5 seconds.
  const uint64_t unit = kFileTimeUnitsPerSecond / static_cast<uint64_t>(ticks_per_second);
  // Time spent waiting for I/O counts as idle.
  const uint64_t idle_ticks = ticks[3] + ticks[4];
  *idle = idle_ticks * unit;
  // As on Windows, kernel time counts the idle time too.
  *kernel = (ticks[2] + ticks[5] + ticks[6] + idle_ticks) * unit;
  *user = (ticks[0] + ticks[1]) * unit;
  return true;
}

// Nanoseconds on the monotonic clock, which setting the system time does not move; the fixed
// frequency below matches this unit.
bool PerformanceCounter(int64_t* counter) {
  struct timespec now;
  if (::clock_gettime(CLOCK_MONOTONIC, &now) != 0) return FailFromErrno();
  *counter = static_cast<int64_t>(now.tv_sec) * kNanosecondsPerSecond + now.tv_nsec;
  return true;
}

bool PerformanceFrequency(int64_t* frequency) {
  *frequency = kNanosecondsPerSecond;
  return true;
}

}  // namespace zel::platform
