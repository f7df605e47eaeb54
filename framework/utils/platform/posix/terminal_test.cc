/*
 * Checks the terminal queries on a real pseudo-terminal and on a pipe, each put in place of
 * standard error just for the two calls.
 */
#include "framework/utils/platform/terminal.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace zel::platform {
namespace {

struct Seen {
  bool terminal;
  int columns;
};

// What the layer sees with `fd` as standard error, which gets its own back
// before anything is asserted (the test's output goes there).
Seen SeenWithStandardError(int fd) {
  // The duplicate keeps the original standard error open while dup2 replaces it, so that it can be
  // put back.
  const int saved = ::dup(STDERR_FILENO);
  ::dup2(fd, STDERR_FILENO);
  const Seen seen{StandardErrorIsTerminal(), StandardErrorColumns()};
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  return seen;
}

TEST(TerminalTest, APseudoTerminalIsOneAndTellsItsWidthAPipeIsNone) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const int terminal = ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(terminal, 0);
  struct winsize size = {};
  size.ws_row = 24;
  size.ws_col = 123;
  // A size set on the master side is what TIOCGWINSZ reads on the terminal side, so 123 must come
  // back.
  ASSERT_EQ(::ioctl(master, TIOCSWINSZ, &size), 0);
  int pipe_ends[2];
  ASSERT_EQ(::pipe(pipe_ends), 0);

  const Seen on_terminal = SeenWithStandardError(terminal);
  // TIOCGWINSZ fails on a pipe, which gives 0 columns.
  const Seen on_pipe = SeenWithStandardError(pipe_ends[1]);
  ::close(pipe_ends[0]);
  ::close(pipe_ends[1]);
  ::close(terminal);
  ::close(master);

  EXPECT_TRUE(on_terminal.terminal);
  EXPECT_EQ(on_terminal.columns, 123);
  EXPECT_FALSE(on_pipe.terminal);
  EXPECT_EQ(on_pipe.columns, 0);
}

}  // namespace
}  // namespace zel::platform
