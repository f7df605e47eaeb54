/*
 * Holds program executions back until they are answered, and reports files that changed, through
 * one kernel fanotify group. Watch places the marks, ReadReady turns the kernel's records into
 * FanotifyEvent values, and the descriptor in each value is closed by Answer or Release. The
 * group's descriptor is the only state: the constructor opens it, the other methods use it, and
 * closing it ends the group.
 */
#include "pendrad/platform/fanotify_group.h"

#include <fcntl.h>
#include <sys/fanotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace pendrad::platform {

namespace {

std::string Reason(int error) { return std::strerror(error); }

}  // namespace

FanotifyGroup::FanotifyGroup() {
  // The content class is needed because a purely notifying group may not ask for permission
  // events. FAN_NONBLOCK lets ReadReady come back when the queue is empty; the second argument
  // holds the open flags of the event descriptors, not of the group.
  fd_ = fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC | FAN_NONBLOCK, O_RDONLY | O_LARGEFILE | O_CLOEXEC);
  if (fd_ < 0) {
    const int error = errno;
    if (error == EPERM) throw std::runtime_error("fanotify needs CAP_SYS_ADMIN: " + Reason(error));
    throw std::runtime_error("cannot create the fanotify group: " + Reason(error));
  }
}

FanotifyGroup::~FanotifyGroup() {
  // Closing the group lets the kernel allow whatever is still unanswered.
  if (fd_ >= 0) ::close(fd_);
}

void FanotifyGroup::Watch(const std::string& path, bool whole_filesystem) {
  const unsigned int kind = whole_filesystem ? FAN_MARK_FILESYSTEM : FAN_MARK_MOUNT;
  if (fanotify_mark(fd_, FAN_MARK_ADD | kind, FAN_OPEN_EXEC_PERM, AT_FDCWD, path.c_str()) != 0) {
    const int error = errno;
    if (error == EINVAL) {
      throw std::runtime_error("cannot watch " + path + ": the kernel lacks " +
                               (whole_filesystem ? "FAN_MARK_FILESYSTEM or FAN_OPEN_EXEC_PERM (Linux 5.1)"
                                                 : "FAN_OPEN_EXEC_PERM (Linux 5.0)") +
                               ": " + Reason(error));
    }
    if (error == EPERM) throw std::runtime_error("fanotify needs CAP_SYS_ADMIN: " + Reason(error));
    throw std::runtime_error("cannot watch " + path + ": " + Reason(error));
  }
  // Marks on the same object add up, so this widens the one above. Asking separately lets an
  // EINVAL above be read as a lack of exec permission events.
  if (fanotify_mark(fd_, FAN_MARK_ADD | kind, FAN_CLOSE_WRITE, AT_FDCWD, path.c_str()) != 0) {
    throw std::runtime_error("cannot watch " + path + " for changed files: " + Reason(errno));
  }
  // Attribute changes are reported only to groups that identify files by
  // handle; where the kernel refuses them, close-write and the cache key's
  // change time cover it.
  (void)fanotify_mark(fd_, FAN_MARK_ADD | kind, FAN_ATTRIB, AT_FDCWD, path.c_str());
}

bool FanotifyGroup::ReadReady(std::vector<FanotifyEvent>* events, std::string* error) {
  // One read at a time, so that a flood of events is handed on as it comes
  // rather than gathered first.
  alignas(fanotify_event_metadata) char buffer[8192];
  for (;;) {
    const ssize_t got = ::read(fd_, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) return true;
      *error = "cannot read fanotify events: " + Reason(errno);
      return false;
    }
    if (got == 0) return true;
    ssize_t left = got;
    // Records vary in length: FAN_EVENT_NEXT steps by the record's own length and lowers `left`,
    // and FAN_EVENT_OK ends the loop once no whole record remains.
    for (auto* event = reinterpret_cast<const fanotify_event_metadata*>(buffer); FAN_EVENT_OK(event, left);
         event = FAN_EVENT_NEXT(event, left)) {
      // Checked before the other fields are used, since their layout depends on the version.
      if (event->vers != FANOTIFY_METADATA_VERSION) {
        *error = "the kernel's fanotify events are of another version";
        return false;
      }
      FanotifyEvent out;
      out.fd = event->fd;
      out.pid = event->pid;
      out.execution = (event->mask & FAN_OPEN_EXEC_PERM) != 0;
      // Bits are tested rather than compared, because the kernel may merge happenings on one file
      // into a single record with several bits set.
      out.changed = (event->mask & (FAN_CLOSE_WRITE | FAN_ATTRIB)) != 0;
      events->push_back(out);
    }
    return true;
  }
}

// The kernel finds the waiting process by the event's descriptor number, so the answer must be
// written before that descriptor is closed.
void FanotifyGroup::Answer(int event_fd, bool allow) noexcept {
  fanotify_response response{};
  response.fd = event_fd;
  response.response = allow ? FAN_ALLOW : FAN_DENY;
  while (::write(fd_, &response, sizeof response) < 0 && errno == EINTR) {
  }
  ::close(event_fd);
}

void FanotifyGroup::Release(int event_fd) noexcept {
  // A record without a file, such as the one for an overflowed queue, carries -1.
  if (event_fd >= 0) ::close(event_fd);
}

}  // namespace pendrad::platform
