/*
 * Runs a program to its end, feeding it the input and collecting its standard output and error in
 * one string. The input is written completely before any output is read, and the exit status is
 * fetched once the output has ended.
 */
#include "framework/utils/platform/run_program.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace zel::platform {

ProgramResult RunProgram(const std::vector<std::string>& argv, const std::string& input) {
  ProgramResult result;
  int out_pipe[2];
  int in_pipe[2];
  if (argv.empty() || pipe2(out_pipe, O_CLOEXEC) != 0) return result;
  if (pipe2(in_pipe, O_CLOEXEC) != 0) {
    close(out_pipe[0]);
    close(out_pipe[1]);
    return result;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The duplicates lose the close-on-exec flag, while the original pipe ends keep it and vanish
  // from the child.
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 2);
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawn does not search PATH, so argv[0] must be a usable path.
  const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(in_pipe[0]);
  // While the parent held this write end, the read loop would never see the end of the output.
  close(out_pipe[1]);
  if (spawned == 0) {
    // Small inputs only: the program reads them before it prints much.
    size_t offset = 0;
    while (offset < input.size()) {
      const ssize_t n = write(in_pipe[1], input.data() + offset, input.size() - offset);
      if (n <= 0 && errno != EINTR) break;
      if (n > 0) offset += static_cast<size_t>(n);
    }
  }
  close(in_pipe[1]);
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(out_pipe[0], buffer, sizeof buffer);
    if (n > 0) {
      result.output.append(buffer, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  close(out_pipe[0]);
  if (spawned != 0) return result;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A program killed by a signal leaves exit_code at its initial value.
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  return result;
}

}  // namespace zel::platform
