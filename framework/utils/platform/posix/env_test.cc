#include "framework/utils/platform/env.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "framework/utils/platform/last_error.h"
#include "framework/utils/platform/posix/temp_folder_for_test.h"
#include "framework/utils/platform/special_file.h"

namespace zel::platform {
namespace {

using testing::TempFolder;

// The two openers the module relies on: a writer that shares nothing, and
// a reader that shares only reading (and deletion).
struct Opener {
  uint32_t access;
  uint32_t share;
  uint32_t disposition;
  uint32_t flags = 0;
};
constexpr Opener kWriter{kGenericWrite, kShareNone, kOpenAlways};
constexpr Opener kOverwriter{kGenericWrite, kShareNone, kCreateAlways};
constexpr Opener kReader{kFileReadData, kShareRead | kShareDelete, kOpenExisting};
// The reader of an entry file, which its writers only replace whole.
constexpr Opener kWholeFileReader{kFileReadData, kShareRead | kShareDelete, kOpenExisting, kFlagReplacedWhole};

class PosixEnvTest : public ::testing::Test {
 protected:
  // A fatal failure here makes gtest skip the test body, so no test runs without its folder.
  void SetUp() override { ASSERT_TRUE(folder_.ok()); }

  FileHandle Open(const std::wstring& path, const Opener& opener) {
    return env_->OpenFile(path, opener.access, opener.share, opener.disposition, kAttributeNormal | opener.flags);
  }

  // Returns nothing because the ASSERT macros need a void function. A failure ends this helper
  // only; the calling test goes on.
  void WriteText(const std::wstring& path, const std::string& text) {
    const FileHandle file = Open(path, kOverwriter);
    ASSERT_NE(file, kInvalidFile);
    uint32_t written = 0;
    ASSERT_TRUE(env_->WriteFile(file, text.data(), static_cast<uint32_t>(text.size()), &written));
    env_->CloseFile(file);
  }

  // Reads at most 4096 bytes, enough for the short texts used here; longer content would be cut. A
  // failed open gives a marker text, so that a comparison fails visibly instead of matching an
  // empty file.
  std::string ReadText(const std::wstring& path) {
    const FileHandle file = Open(path, kReader);
    if (file == kInvalidFile) return "<unreadable>";
    std::string text(4096, '\0');
    uint32_t read = 0;
    env_->ReadFile(file, &text[0], static_cast<uint32_t>(text.size()), &read);
    env_->CloseFile(file);
    text.resize(read);
    return text;
  }

  // Opens `path` as `opener` expecting the sharing violation; returns the
  // last error, or 0 when the open succeeded after all.
  uint32_t RefusedError(const std::wstring& path, const Opener& opener) {
    // Without this, a code left by an earlier call could pass for the result of this open.
    SetLastError(0);
    const FileHandle file = Open(path, opener);
    if (file != kInvalidFile) {
      env_->CloseFile(file);
      // LastError cannot stand in here: a successful kOpenAlways on an existing file leaves
      // kErrorAlreadyExists, which would look like a refusal.
      return 0;
    }
    return LastError();
  }

  static mode_t ModeOf(const std::string& native) {
    // Zeroed, so a failed stat yields mode 0, which matches none of the expected modes.
    struct stat status {};
    ::stat(native.c_str(), &status);
    // Keeps the permission bits and drops the file type, so a regular file of mode 0100600 gives
    // 0600.
    return status.st_mode & 07777;
  }

  Env* env_ = Env::Default();
  // gtest builds a new fixture object for each test, so names such as entry.bin do not collide
  // between tests.
  TempFolder folder_;
};

// Both openers live in one process. They still conflict because each open makes its own open file
// description, and flock locks belong to that description, not to the process or thread.
TEST_F(PosixEnvTest, WriterWithoutSharingAndReaderExcludeEachOtherBetweenThreads) {
  const std::wstring path = folder_.Wide("entry.bin");
  WriteText(path, "content");

  const FileHandle writer = Open(path, kWriter);
  ASSERT_NE(writer, kInvalidFile);
  uint32_t reader_error = 0;
  // Joining at once ends the thread before the result is read, so the captured local needs no
  // lock. The error is fetched inside the thread that made the failing call.
  std::thread([&] { reader_error = RefusedError(path, kReader); }).join();
  EXPECT_EQ(reader_error, kErrorSharingViolation);
  env_->CloseFile(writer);

  const FileHandle reader = Open(path, kReader);
  ASSERT_NE(reader, kInvalidFile);
  uint32_t writer_error = 0;
  std::thread([&] { writer_error = RefusedError(path, kWriter); }).join();
  EXPECT_EQ(writer_error, kErrorSharingViolation);
  // Readers that share reading do not exclude each other.
  const FileHandle second_reader = Open(path, kReader);
  EXPECT_NE(second_reader, kInvalidFile);
  env_->CloseFile(second_reader);
  env_->CloseFile(reader);

  // Also shows that the refused openers left the content alone.
  EXPECT_EQ(ReadText(path), "content");
}

// A child process holds `opener` on the file until the parent lets it go.
class LockHolder {
 public:
  LockHolder(Env* env, const std::wstring& path, const Opener& opener) {
    int ready[2];
    int release[2];
    if (::pipe(ready) != 0 || ::pipe(release) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(release[1]);
      const FileHandle file = env->OpenFile(path, opener.access, opener.share, opener.disposition, opener.flags);
      const char state = file != kInvalidFile ? 'y' : 'n';
      ssize_t ignored = ::write(ready[1], &state, 1);
      char byte;
      ignored = ::read(release[0], &byte, 1);
      (void)ignored;
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    release_ = release[1];
    char state = 'n';
    holding_ = ::read(ready[0], &state, 1) == 1 && state == 'y';
    ::close(ready[0]);
  }
  ~LockHolder() {
    if (pid_ <= 0) return;
    ::close(release_);
    ::waitpid(pid_, nullptr, 0);
  }
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;

  // Must be asserted before a refusal is expected; without a held lock the next open would simply
  // succeed.
  bool holding() const { return holding_; }

 private:
  // Stays at or below 0 when there is no child to wait for, be it a failed pipe or a failed fork.
  pid_t pid_ = -1;
  int release_ = -1;
  bool holding_ = false;
};

TEST_F(PosixEnvTest, WriterWithoutSharingAndReaderExcludeEachOtherBetweenProcesses) {
  const std::wstring path = folder_.Wide("entry.bin");
  WriteText(path, "content");
  {
    LockHolder writer(env_, path, kWriter);
    ASSERT_TRUE(writer.holding());
    EXPECT_EQ(RefusedError(path, kReader), kErrorSharingViolation);
    EXPECT_EQ(RefusedError(path, kWriter), kErrorSharingViolation);
  }
  {
    LockHolder reader(env_, path, kReader);
    ASSERT_TRUE(reader.holding());
    EXPECT_EQ(RefusedError(path, kWriter), kErrorSharingViolation);
    // Two shared locks coexist, so this open succeeds and the helper returns 0.
    EXPECT_EQ(RefusedError(path, kReader), 0u);
  }
  // With both children gone, even the exclusive opener gets in.
  EXPECT_EQ(RefusedError(path, kWriter), 0u);
}

// A file replaced whole is never written through an open, so its reader
// needs no lock: it neither waits for a writer nor keeps one out, and reads
// the version it opened. A writer that asks for the flag still locks.
TEST_F(PosixEnvTest, AReaderOfAFileReplacedWholeTakesNoLock) {
  const std::wstring path = folder_.Wide("entry.bin");
  WriteText(path, "content");
  {
    LockHolder writer(env_, path, kWriter);
    ASSERT_TRUE(writer.holding());
    EXPECT_EQ(RefusedError(path, kWholeFileReader), 0u);
  }
  {
    LockHolder reader(env_, path, kWholeFileReader);
    ASSERT_TRUE(reader.holding());
    EXPECT_EQ(RefusedError(path, kWriter), 0u);
  }
  {
    const Opener flagged_writer{kGenericWrite, kShareNone, kOpenAlways, kFlagReplacedWhole};
    LockHolder writer(env_, path, flagged_writer);
    ASSERT_TRUE(writer.holding());
    EXPECT_EQ(RefusedError(path, kReader), kErrorSharingViolation);
  }

  const FileHandle reader = Open(path, kWholeFileReader);
  ASSERT_NE(reader, kInvalidFile);
  WriteText(folder_.Wide("entry.new"), "replaced");
  ASSERT_TRUE(env_->ReplaceFile(folder_.Wide("entry.new"), path));
  std::string text(64, '\0');
  uint32_t read = 0;
  ASSERT_TRUE(env_->ReadFile(reader, &text[0], static_cast<uint32_t>(text.size()), &read));
  env_->CloseFile(reader);
  EXPECT_EQ(text.substr(0, read), "content");
  EXPECT_EQ(ReadText(path), "replaced");
}

// Depends on the order inside Open: the flock comes first and ftruncate after it, so a refused
// overwriter never reaches the step that empties the file.
TEST_F(PosixEnvTest, CreateAlwaysOnALockedFileFailsWithoutTruncating) {
  const std::wstring path = folder_.Wide("entry.bin");
  WriteText(path, "content that must survive");
  {
    LockHolder reader(env_, path, kReader);
    ASSERT_TRUE(reader.holding());
    EXPECT_EQ(RefusedError(path, kOverwriter), kErrorSharingViolation);
  }
  EXPECT_EQ(ReadText(path), "content that must survive");

  // Unlocked, it empties the file and says that the file was there.
  const FileHandle file = Open(path, kOverwriter);
  ASSERT_NE(file, kInvalidFile);
  // The handle is valid although the last error is not 0. Callers must judge success by the handle
  // and use the code only to learn that the file existed.
  EXPECT_EQ(LastError(), kErrorAlreadyExists);
  // Starts at a value no file can have, so a call that leaves it unset does not pass for an empty
  // file.
  int64_t size = -1;
  EXPECT_TRUE(env_->GetFileSize(file, &size));
  EXPECT_EQ(size, 0);
  env_->CloseFile(file);
}

TEST_F(PosixEnvTest, DispositionsCreateAndRefuseAsOnWindows) {
  const std::wstring path = folder_.Wide("new.bin");
  // An arbitrary stale code: a successful creation has to overwrite it with 0, not merely leave it
  // alone.
  SetLastError(99);
  FileHandle file = env_->OpenFile(path, kGenericWrite, kShareNone, kCreateNew, 0);
  ASSERT_NE(file, kInvalidFile);
  EXPECT_EQ(LastError(), 0u);
  env_->CloseFile(file);

  // The file now exists, so O_EXCL makes the open fail. The code differs from the
  // kErrorAlreadyExists that a successful kOpenAlways or kCreateAlways leaves.
  EXPECT_EQ(env_->OpenFile(path, kGenericWrite, kShareNone, kCreateNew, 0), kInvalidFile);
  EXPECT_EQ(LastError(), kErrorFileExists);

  EXPECT_EQ(env_->OpenFile(folder_.Wide("missing.bin"), kGenericRead, kShareRead, kOpenExisting, 0),
            kInvalidFile);
  EXPECT_EQ(LastError(), kErrorFileNotFound);

  // A disposition of 0 matches no case of the switch and is refused before any file is touched.
  EXPECT_EQ(env_->OpenFile(path, kGenericWrite, kShareNone, 0, 0), kInvalidFile);
  EXPECT_EQ(LastError(), kErrorInvalidParameter);
}

TEST_F(PosixEnvTest, CreatedFilesAre0600AndFoldersAre0700) {
  // The mask belongs to the whole process, hence the restore below. A mask of 077 would turn a
  // mode of 0666 into 0600 and hide a wrong one.
  const mode_t previous = ::umask(0);  // so that the layer's own modes show
  WriteText(folder_.Wide("file.bin"), "x");
  EXPECT_TRUE(env_->CreateDirectory(folder_.Wide("folder")));
  ::umask(previous);
  EXPECT_EQ(ModeOf(folder_.Native("file.bin")), 0600u);
  EXPECT_EQ(ModeOf(folder_.Native("folder")), 0700u);
}

TEST_F(PosixEnvTest, CreatedFilesAreNotInheritedByPrograms) {
  const FileHandle file = Open(folder_.Wide("file.bin"), kOverwriter);
  ASSERT_NE(file, kInvalidFile);
  EXPECT_NE(::fcntl(static_cast<int>(file), F_GETFD) & FD_CLOEXEC, 0);
  env_->CloseFile(file);
}

TEST_F(PosixEnvTest, ReadAndWriteMoveWholeBuffers) {
  const std::wstring path = folder_.Wide("big.bin");
  // 3145735 bytes: large, and not a multiple of any block size, so the last piece is a partial
  // one.
  std::string data(3 * 1024 * 1024 + 7, '\0');
  // As 31 is odd, the pattern goes through all 256 byte values before it repeats: 0, 31, 62 and so
  // on, with i = 9 giving 279 - 256 = 23. A lost or shifted piece shows up unless the shift is a
  // multiple of 256.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 31);
  FileHandle file = Open(path, kOverwriter);
  ASSERT_NE(file, kInvalidFile);
  uint32_t written = 0;
  ASSERT_TRUE(env_->WriteFile(file, data.data(), static_cast<uint32_t>(data.size()), &written));
  EXPECT_EQ(written, data.size());
  EXPECT_TRUE(env_->FlushFile(file));
  env_->CloseFile(file);

  file = Open(path, kReader);
  ASSERT_NE(file, kInvalidFile);
  // Asks for 100 bytes more than the file holds, so ReadFile must stop at the end and still report
  // success with the smaller count.
  std::string back(data.size() + 100, '\0');
  uint32_t read = 0;
  ASSERT_TRUE(env_->ReadFile(file, &back[0], static_cast<uint32_t>(back.size()), &read));
  EXPECT_EQ(read, data.size());
  back.resize(read);
  // Compared as a bool, so a mismatch does not print megabytes of binary data.
  EXPECT_TRUE(back == data);
  // Reading at the end is no failure: the call returns true with a count of 0, which is how
  // callers recognise the end.
  ASSERT_TRUE(env_->ReadFile(file, &back[0], 1, &read));
  EXPECT_EQ(read, 0u);  // the end of the file
  env_->CloseFile(file);
  env_->CloseFile(kInvalidFile);  // does nothing
}

TEST_F(PosixEnvTest, ReadOnlyAttributeAndClearingIt) {
  const std::wstring path = folder_.Wide("file.bin");
  WriteText(path, "x");
  EXPECT_EQ(env_->GetAttributes(path), kAttributeNormal);
  EXPECT_EQ(env_->GetAttributes(folder_.Wide()), kAttributeDirectory);

  // Clears the owner's write bit, taking the mode from 0600 to 0400.
  ASSERT_TRUE(env_->SetAttributes(path, kAttributeReadOnly));
  EXPECT_EQ(env_->GetAttributes(path), kAttributeReadOnly);
  EXPECT_EQ(ModeOf(folder_.Native("file.bin")) & S_IWUSR, 0u);
  // As on Windows, even a privileged caller may not write or delete it.
  EXPECT_EQ(RefusedError(path, kWriter), kErrorAccessDenied);
  // The refusal comes from DeleteFile's own check. unlink looks at the permissions of the folder,
  // not of the file, and would have removed it.
  EXPECT_FALSE(env_->DeleteFile(path));
  EXPECT_EQ(LastError(), kErrorAccessDenied);
  EXPECT_EQ(ReadText(path), "x");

  // Attributes without the read-only bit set the owner's write bit again, so the mode is back at
  // 0600 and the delete below is allowed.
  ASSERT_TRUE(env_->SetAttributes(path, 0));
  EXPECT_EQ(env_->GetAttributes(path), kAttributeNormal);
  EXPECT_TRUE(env_->DeleteFile(path));
  EXPECT_EQ(env_->GetAttributes(path), kInvalidAttributes);
  EXPECT_EQ(LastError(), kErrorFileNotFound);
}

// Each failing call leaves the code that Windows leaves for the same case.
TEST_F(PosixEnvTest, FailuresLeaveTheWindowsCodes) {
  WriteText(folder_.Wide("file.bin"), "x");
  ASSERT_TRUE(env_->CreateDirectory(folder_.Wide("folder")));
  const std::wstring missing_parent = folder_.Wide("no-such-folder/file.bin");
  const std::wstring through_file = folder_.Wide("file.bin/inner.bin");
  const std::wstring long_name = folder_.Wide(std::string(300, 'n'));

  struct Case {
    const char* what;
    bool (*call)(Env*, const std::wstring&);
    std::wstring path;
    uint32_t code;
  };
  auto open_existing = [](Env* env, const std::wstring& path) {
    const FileHandle file = env->OpenFile(path, kGenericRead, kShareRead, kOpenExisting, 0);
    env->CloseFile(file);
    return file != kInvalidFile;
  };
  auto open_writer = [](Env* env, const std::wstring& path) {
    const FileHandle file = env->OpenFile(path, kGenericWrite, kShareNone, kCreateAlways, 0);
    env->CloseFile(file);
    return file != kInvalidFile;
  };
  auto attributes = [](Env* env, const std::wstring& path) {
    return env->GetAttributes(path) != kInvalidAttributes;
  };
  auto remove = [](Env* env, const std::wstring& path) { return env->DeleteFile(path); };
  auto make_folder = [](Env* env, const std::wstring& path) { return env->CreateDirectory(path); };
  auto flush_folder = [](Env* env, const std::wstring& path) { return env->FlushFolder(path); };
  auto list = [](Env* env, const std::wstring& path) {
    std::vector<DirectoryEntry> entries;
    return env->ListFolder(path, &entries);
  };
  const Case cases[] = {
      {"open a missing file", open_existing, folder_.Wide("missing.bin"), kErrorFileNotFound},
      {"open in a missing folder", open_existing, missing_parent, kErrorPathNotFound},
      {"create in a missing folder", open_writer, missing_parent, kErrorPathNotFound},
      {"open through a file", open_existing, through_file, kErrorPathNotFound},
      {"open a folder as a file", open_existing, folder_.Wide("folder"), kErrorAccessDenied},
      {"write a folder as a file", open_writer, folder_.Wide("folder"), kErrorAccessDenied},
      {"open an empty path", open_existing, L"", kErrorPathNotFound},
      {"open a too long name", open_existing, long_name, kErrorFilenameExcedRange},
      {"attributes of a missing file", attributes, folder_.Wide("missing.bin"), kErrorFileNotFound},
      {"attributes in a missing folder", attributes, missing_parent, kErrorPathNotFound},
      {"attributes through a file", attributes, through_file, kErrorPathNotFound},
      {"attributes of an empty path", attributes, L"", kErrorPathNotFound},
      {"attributes of a too long name", attributes, long_name, kErrorFilenameExcedRange},
      {"delete a missing file", remove, folder_.Wide("missing.bin"), kErrorFileNotFound},
      {"delete a folder", remove, folder_.Wide("folder"), kErrorAccessDenied},
      {"create an existing folder", make_folder, folder_.Wide("folder"), kErrorAlreadyExists},
      {"create over a file", make_folder, folder_.Wide("file.bin"), kErrorAlreadyExists},
      {"create in a missing folder", make_folder, folder_.Wide("a/b"), kErrorPathNotFound},
      {"list a missing folder", list, folder_.Wide("missing"), kErrorPathNotFound},
      {"flush a missing folder", flush_folder, folder_.Wide("missing"), kErrorPathNotFound},
      {"flush a file as a folder", flush_folder, folder_.Wide("file.bin"), kErrorDirectory},
      {"flush an empty path", flush_folder, L"", kErrorPathNotFound},
      {"list a file", list, folder_.Wide("file.bin"), kErrorDirectory},
  };
  for (const Case& c : cases) {
    SetLastError(0);
    EXPECT_FALSE(c.call(env_, c.path)) << c.what;
    EXPECT_EQ(LastError(), c.code) << c.what;
  }
  EXPECT_TRUE(env_->FlushFolder(folder_.Wide("folder")));
}

// Opened by name in a folder held open, a file answers as it does opened by
// its path: the same handle kinds, the same last errors, and its size.
TEST_F(PosixEnvTest, OpenFileInAnswersAsOpenFileByPath) {
  WriteText(folder_.Wide("file.bin"), "content");
  ASSERT_TRUE(env_->CreateDirectory(folder_.Wide("folder")));
  const FolderHandle held = env_->OpenFolder(folder_.Wide());
  ASSERT_NE(held, kInvalidFolder);

  struct Case {
    const char* name;
    Opener opener;
    bool hold_exclusively;  // another opener holds the file without sharing
  };
  // Covers success, a failed exclusive creation, a sharing conflict, a missing file and a folder.
  // The empty name makes OpenFileIn fall back to the full path.
  const Case cases[] = {
      {"file.bin", kReader, false},
      {"file.bin", kWriter, false},
      {"file.bin", {kGenericWrite, kShareNone, kCreateNew}, false},
      {"file.bin", kReader, true},
      {"missing.bin", kReader, false},
      {"folder", kReader, false},
      {"", kReader, false},
  };
  for (const Case& c : cases) {
    const std::wstring path = folder_.Wide(c.name);
    // Stays open across both attempts, so each meets the same lock. In the other cases it is
    // kInvalidFile, which CloseFile ignores.
    const FileHandle holder = c.hold_exclusively ? Open(path, kWriter) : kInvalidFile;
    SetLastError(0);
    const FileHandle by_path = Open(path, c.opener);
    const uint32_t path_error = LastError();
    // Has to be closed before the open by name: for kWriter this handle holds an exclusive lock
    // that would refuse the second open.
    env_->CloseFile(by_path);

    SetLastError(0);
    int64_t size = -1;
    const FileHandle by_name = env_->OpenFileIn(held, folder_.Widen(c.name), path, c.opener.access,
                                                c.opener.share, c.opener.disposition, kAttributeNormal, &size);
    const uint32_t name_error = LastError();
    env_->CloseFile(by_name);
    env_->CloseFile(holder);

    EXPECT_EQ(by_name != kInvalidFile, by_path != kInvalidFile) << c.name;
    // Compared after successes too: kWriter on the existing file leaves kErrorAlreadyExists either
    // way.
    EXPECT_EQ(name_error, path_error) << c.name;
    if (by_name != kInvalidFile) {
      // The length of "content". Both openers that get this far keep what the file holds, and a
      // failed open leaves the size unset.
      EXPECT_EQ(size, 7) << c.name;
    }
  }
  env_->CloseFolder(held);
}

// A folder removed after it was opened is not the folder its path names
// now: nothing is found through it, which callers answer by looking at the
// path again.
TEST_F(PosixEnvTest, AFolderRemovedSinceItWasOpenedFindsNothing) {
  const std::wstring folder = folder_.Wide("entries");
  ASSERT_TRUE(env_->CreateDirectory(folder));
  const FolderHandle held = env_->OpenFolder(folder);
  ASSERT_NE(held, kInvalidFolder);
  // An empty folder can be removed while a descriptor still refers to it. The one created next has
  // the same path but is a different folder, which the held descriptor never reaches.
  ASSERT_EQ(::rmdir(folder_.Native("entries").c_str()), 0);
  ASSERT_TRUE(env_->CreateDirectory(folder));
  WriteText(folder_.Wide("entries/file.bin"), "content");

  SetLastError(0);
  // The full path exists by now, yet the lookup goes through the removed folder and finds nothing.
  // Since the folder in that path exists again, the code is "file not found" rather than "path not
  // found". A null size is allowed.
  EXPECT_EQ(env_->OpenFileIn(held, L"file.bin", folder_.Wide("entries/file.bin"), kFileReadData,
                             kShareRead | kShareDelete, kOpenExisting, 0, nullptr),
            kInvalidFile);
  EXPECT_EQ(LastError(), kErrorFileNotFound);
  env_->CloseFolder(held);

  SetLastError(0);
  EXPECT_EQ(env_->OpenFolder(folder_.Wide("missing")), kInvalidFolder);
  EXPECT_EQ(LastError(), kErrorPathNotFound);
}

// A FIFO would make a blocking open wait for a writer (a reader) or a
// reader (a writer) for ever; no opener the module uses may wait, and none
// may take anything but a regular file for one.
TEST_F(PosixEnvTest, FifosSocketsAndDevicesAreRefusedWithoutWaiting) {
  ASSERT_TRUE(testing::MakeSpecialFile(folder_.Wide("fifo"), testing::SpecialFile::kFifo));
  ASSERT_TRUE(testing::MakeSpecialFile(folder_.Wide("socket"), testing::SpecialFile::kSocket));
  ASSERT_EQ(::symlink(folder_.Native("fifo").c_str(), folder_.Native("link-to-fifo").c_str()), 0);
  // A device is made only where the process may; the machine's own null
  // device stands for one everywhere.
  std::vector<std::wstring> paths = {folder_.Wide("fifo"), folder_.Wide("socket"), folder_.Wide("link-to-fifo"),
                                     L"/dev/null"};
  if (testing::MakeSpecialFile(folder_.Wide("device"), testing::SpecialFile::kCharacterDevice)) {
    paths.push_back(folder_.Wide("device"));
  }

  const Opener lock_file_opener{kGenericRead | kGenericWrite, kShareRead | kShareWrite | kShareDelete, kOpenAlways};
  for (const Opener& opener : {kReader, kWholeFileReader, kWriter, kOverwriter, lock_file_opener}) {
    for (const std::wstring& path : paths) {
      SCOPED_TRACE(std::string(path.begin(), path.end()) + ", disposition " + std::to_string(opener.disposition));
      EXPECT_EQ(RefusedError(path, opener), kErrorAccessDenied);
    }
  }
  // Refused, not replaced or emptied.
  struct stat status {};
  ASSERT_EQ(::stat(folder_.Native("fifo").c_str(), &status), 0);
  EXPECT_TRUE(S_ISFIFO(status.st_mode));
}

TEST_F(PosixEnvTest, ReplaceFileSwapsInOneStep) {
  const std::wstring target = folder_.Wide("entry.bin");
  const std::wstring temporary = folder_.Wide("entry.tmp");
  WriteText(target, "old");
  WriteText(temporary, "new");
  ASSERT_TRUE(env_->ReplaceFile(temporary, target));
  EXPECT_EQ(ReadText(target), "new");
  EXPECT_EQ(env_->GetAttributes(temporary), kInvalidAttributes);

  // The rename above used up the temporary file, so now the source is missing. ReplaceFile finds
  // that out with an lstat of the source after the ENOENT.
  EXPECT_FALSE(env_->ReplaceFile(temporary, target));
  EXPECT_EQ(LastError(), kErrorFileNotFound);
  // With the source back in place, the next ENOENT can only come from the target's folder.
  WriteText(temporary, "new");
  EXPECT_FALSE(env_->ReplaceFile(temporary, folder_.Wide("missing/entry.bin")));
  EXPECT_EQ(LastError(), kErrorPathNotFound);
}

TEST_F(PosixEnvTest, ListFolderNamesEntriesWithoutDotsAndTellsFolders) {
  // Starts with an entry so that the empty result proves the list is cleared, not merely appended
  // to.
  std::vector<DirectoryEntry> entries{{L"stale", false}};
  ASSERT_TRUE(env_->ListFolder(folder_.Wide(), &entries));
  EXPECT_TRUE(entries.empty());

  WriteText(folder_.Wide("b.bin"), "x");
  // Created with a direct system call, so the bytes on disk are known and the conversion to a wide
  // name is tested by itself.
  const int named = ::open(folder_.Native("a \xC3\xA4.bin").c_str(), O_CREAT | O_WRONLY, 0600);  // UTF-8 on disk
  ASSERT_GE(named, 0);
  ::close(named);
  ASSERT_TRUE(env_->CreateDirectory(folder_.Wide("sub")));
  ASSERT_EQ(::symlink(folder_.Native("sub").c_str(), folder_.Native("link").c_str()), 0);
  ASSERT_EQ(::symlink(folder_.Native("b.bin").c_str(), folder_.Native("link to a file").c_str()), 0);
  ASSERT_EQ(::symlink(folder_.Native("missing").c_str(), folder_.Native("link to nothing").c_str()), 0);
  ASSERT_TRUE(testing::MakeSpecialFile(folder_.Wide("pipe"), testing::SpecialFile::kFifo));
  ASSERT_EQ(::symlink(folder_.Native("pipe").c_str(), folder_.Native("pipe link").c_str()), 0);
  ASSERT_TRUE(env_->ListFolder(folder_.Wide(), &entries));
  // readdir promises no order, so both lists are sorted before they are compared.
  std::sort(entries.begin(), entries.end(),
            [](const DirectoryEntry& l, const DirectoryEntry& r) { return l.name < r.name; });
  struct Expected {
    const wchar_t* name;
    bool is_directory;
    bool is_link;
    bool is_other;
  };
  // Has to stay in the order of the sort, by character code: "link" comes before "link to a file",
  // and "pipe" before "pipe link". A link takes its kind from its target, and one without a target
  // counts as a file.
  const Expected expected[] = {
      {L"a \u00E4.bin", false, false, false},   {L"b.bin", false, false, false},
      {L"link", true, true, false},             {L"link to a file", false, true, false},
      {L"link to nothing", false, true, false}, {L"pipe", false, false, true},
      {L"pipe link", false, true, true},        {L"sub", true, false, false},
  };
  // Fatal, because the loop below indexes both lists with the same counter.
  ASSERT_EQ(entries.size(), std::size(expected));
  for (size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(entries[i].name, expected[i].name);
    EXPECT_EQ(entries[i].is_directory, expected[i].is_directory) << i;
    EXPECT_EQ(entries[i].is_link, expected[i].is_link) << i;
    EXPECT_EQ(entries[i].is_other, expected[i].is_other) << i;
  }

  // The files alone (all but the folders), their names as the disk holds them.
  std::vector<std::string> names{"stale"};
  ASSERT_TRUE(env_->ListFileNames(folder_.Wide(), &names));
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a \xC3\xA4.bin", "b.bin", "link to a file", "link to nothing", "pipe",
                                             "pipe link"}));
  SetLastError(0);
  // names still holds the six entries from the call above, so the final check shows that a failed
  // listing leaves nothing behind.
  EXPECT_FALSE(env_->ListFileNames(folder_.Wide("b.bin"), &names));
  EXPECT_EQ(LastError(), kErrorDirectory);
  EXPECT_TRUE(names.empty());
}

TEST_F(PosixEnvTest, WidePathsAreUtf8OnDisk) {
  // U+00E4 becomes the two bytes C3 A4 and U+20AC the three bytes E2 82 AC. The stat below looks
  // for exactly those bytes, without going through the layer's conversion.
  WriteText(folder_.Wide("x") + L"\u00E4\u20AC", "x");
  struct stat status;
  EXPECT_EQ(::stat(folder_.Native("x\xC3\xA4\xE2\x82\xAC").c_str(), &status), 0);
}

// Counts the attribute queries and then passes them on, so the test can tell that a call went
// through the override and still got a real answer.
class CountingEnv : public EnvWrapper {
 public:
  using EnvWrapper::EnvWrapper;
  uint32_t GetAttributes(const std::wstring& path) override {
    ++calls;
    return EnvWrapper::GetAttributes(path);
  }
  int calls = 0;
};

TEST(PosixEnvOverrideTest, CurrentIsTheOverrideForItsScope) {
  EXPECT_EQ(Env::Current(), Env::Default());
  // Declared outside the inner block so that it outlives the override pointing to it and its count
  // can be read afterwards.
  CountingEnv counting(Env::Default());
  {
    ScopedEnvOverride override(&counting);
    EXPECT_EQ(Env::Current(), &counting);
    EXPECT_EQ(Env::Current()->GetAttributes(L"/"), kAttributeDirectory);
  }
  EXPECT_EQ(Env::Current(), Env::Default());
  // Only the GetAttributes call inside the scope counts; comparing the pointers calls nothing on
  // the Env.
  EXPECT_EQ(counting.calls, 1);
  EXPECT_EQ(PathSeparator(), L'/');
}

}  // namespace
}  // namespace zel::platform
