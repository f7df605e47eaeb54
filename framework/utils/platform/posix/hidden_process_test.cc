/*
 * Starts small programs through Env::StartHiddenProcess and checks the code it returns, what
 * reached the program, and that the test process has no child left. A script made by the fixture
 * writes its findings into a FIFO and Report() reads them back, so a test needs no process id and
 * no wait of its own. The FIFO and the script have to exist before the start.
 */
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "framework/utils/platform/env.h"
#include "framework/utils/platform/last_error.h"
#include "framework/utils/platform/posix/temp_folder_for_test.h"

namespace zel::platform {
namespace {

using testing::TempFolder;

// With WNOHANG, waitpid gives 0 while a child still runs and a process id for one that has ended,
// so only -1 with ECHILD proves there is none. It asks about the whole process, so a child left by
// another test would count too.
bool NoChildLeft() {
  errno = 0;
  return ::waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD;
}

class PosixHiddenProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder_.ok());
    fifo_ = folder_.Native("report");
    // Made before any start: without it the script's redirection would create a regular file under
    // this name.
    ASSERT_EQ(::mkfifo(fifo_.c_str(), 0600), 0);
    script_ = folder_.Native("report.sh");
    // The script reports its parent, whether descriptor 9 reached it, and
    // its arguments, one a line.
    std::ofstream(script_) << "out=\"$1\"; shift\n"
                              "{ echo \"ppid=$PPID\"; if [ -e /proc/$$/fd/9 ]; then echo fd9=open; "
                              "else echo fd9=closed; fi; for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done; } > \"$out\"\n";
  }

  void WriteFile(const std::string& path, const std::string& content, mode_t mode) {
    std::ofstream(path) << content;
    // The stream creates the file under the process's umask; chmod sets the exact mode that the
    // case depends on.
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
  }

  // Everything the script wrote, once it closed the pipe. The poll guards a
  // failed start only; a started script reports at once.
  std::string Report() {
    // A plain read-only open would wait for a writer, forever if the start failed. Non-blocking,
    // it returns at once and leaves the waiting to poll, which has a limit.
    const int fd = ::open(fifo_.c_str(), O_RDONLY | O_NONBLOCK);
    if (fd < 0) return "<no fifo>";
    pollfd ready{fd, POLLIN, 0};
    std::string report;
    // After 60 seconds without a writer poll gives 0 and the report stays empty, so the caller's
    // search fails instead of hanging. Otherwise the descriptor goes back to blocking, and read
    // waits for more until the script closes its end.
    if (::poll(&ready, 1, 60000) == 1) {
      ::fcntl(fd, F_SETFL, 0);
      char buffer[512];
      ssize_t count;
      while ((count = ::read(fd, buffer, sizeof buffer)) > 0) report.append(buffer, static_cast<size_t>(count));
    }
    ::close(fd);
    return report;
  }

  TempFolder folder_;
  std::string fifo_;
  std::string script_;
};

TEST_F(PosixHiddenProcessTest, StartsTheProgramWithTheWindowsArgumentsAndLeavesNoChild) {
  // A descriptor the host did not mark close-on-exec must not reach the
  // program: Windows starts it without inherited handles.
  const int inheritable = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(inheritable, 0);
  // The number is fixed because the script looks for descriptor 9, and dup2 leaves close-on-exec
  // off on the copy.
  ASSERT_EQ(::dup2(inheritable, 9), 9);

  const std::wstring line = L"\"/bin/sh\" " + TempFolder::Widen(script_) + L" " + TempFolder::Widen(fifo_) +
                            L" --send submits --path \"" + folder_.Wide("sub mit") + L" \\\"x\\\\";
  EXPECT_EQ(Env::Default()->StartHiddenProcess(line), kErrorSuccess);
  EXPECT_TRUE(NoChildLeft());

  const std::string report = Report();
  // A direct child would report this process as its parent. The newline in the search keeps
  // process id 12 from matching 123.
  EXPECT_EQ(report.find("ppid=" + std::to_string(::getpid()) + "\n"), std::string::npos) << report;
  // The script shifts off the FIFO's path, so its list begins with --send.
  EXPECT_NE(report.find("fd9=closed\n[--send]\n[submits]\n[--path]\n[" + folder_.Native("sub mit") +
                        " \"x\\\\]\n"),
            std::string::npos)
      << report;
  EXPECT_TRUE(NoChildLeft());
  ::close(9);
  ::close(inheritable);
}

TEST_F(PosixHiddenProcessTest, AProgramThatCannotStartGivesTheWindowsCode) {
  const std::string plain = folder_.Native("plain");
  WriteFile(plain, "#!/bin/sh\n", 0644);
  const std::string garbage = folder_.Native("garbage");
  WriteFile(garbage, "\x01\x02\x03\x04 not a program", 0755);

  // A missing file and a missing folder give different codes, as do a file without execute
  // permission (0644) and an executable one whose content is no program. An empty command line
  // counts as a file not found.
  struct Case {
    std::wstring line;
    uint32_t code;
  } const cases[] = {
      {L"\"" + folder_.Wide("missing") + L"\" --send", kErrorFileNotFound},
      {L"\"" + folder_.Wide("missing/p") + L"\" --send", kErrorPathNotFound},
      {L"no-such-program-anywhere --send", kErrorFileNotFound},
      {L"\"" + TempFolder::Widen(plain) + L"\"", kErrorAccessDenied},
      {L"\"" + TempFolder::Widen(garbage) + L"\"", kErrorBadExeFormat},
      {L"", kErrorFileNotFound},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Env::Default()->StartHiddenProcess(c.line), c.code) << ::testing::PrintToString(c.line);
    // A failed start must not leave a child behind either.
    EXPECT_TRUE(NoChildLeft());
  }
}

TEST_F(PosixHiddenProcessTest, AProgramNameWithoutFolderIsFoundInThePath) {
  // The bare name sh has to be looked up; the word found comes back only if the script really ran.
  const std::wstring line = L"sh " + TempFolder::Widen(script_) + L" " + TempFolder::Widen(fifo_) + L" found";
  EXPECT_EQ(Env::Default()->StartHiddenProcess(line), kErrorSuccess);
  EXPECT_NE(Report().find("[found]\n"), std::string::npos);
  EXPECT_TRUE(NoChildLeft());
}

// Launches overlap when several check cycles run at once.
TEST_F(PosixHiddenProcessTest, OverlappingStartsFromManyThreadsLeaveNoChild) {
  std::vector<std::thread> threads;
  // 99 is not the expected code, so a slot that no thread filled shows up. Each thread writes its
  // own element and the vector keeps its size, so no lock is needed.
  std::vector<uint32_t> results(8, 99);
  for (size_t i = 0; i < results.size(); ++i) {
    threads.emplace_back([&results, i] {
      results[i] = Env::Default()->StartHiddenProcess(L"\"/bin/true\" --send submits --path \"/tmp");
    });
  }
  // The results may be read only after the joins, and the child check covers the starts of all
  // threads at once.
  for (std::thread& thread : threads) thread.join();
  for (const uint32_t result : results) EXPECT_EQ(result, kErrorSuccess);
  EXPECT_TRUE(NoChildLeft());
}

}  // namespace
}  // namespace zel::platform
