// The file-system and process seam: every file, folder and process call of
// the module goes through an Env.
//
// Env::Default() is the real platform. Tests replace it for a scope with
// ScopedEnvOverride, usually with an EnvWrapper subclass that forwards to the
// real environment and injects faults (a full disk, an I/O error, a sharing
// violation). Implementations are safe to call from any thread.
//
// Every failing call returns a failure value and leaves a Windows error code
// in the thread's last error (last_error.h). Paths are wide strings; both
// '\' and '/' separate path parts when a path is split.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zel::platform {

// CreateFileW access rights, share modes, dispositions and flags.
enum : uint32_t {
  kFileReadData = 0x0001,
  kGenericWrite = 0x40000000,
  kGenericRead = 0x80000000,

  kShareNone = 0,
  kShareRead = 0x1,
  kShareWrite = 0x2,
  kShareDelete = 0x4,

  kCreateNew = 1,
  kCreateAlways = 2,
  kOpenExisting = 3,
  kOpenAlways = 4,
  kTruncateExisting = 5,

  kAttributeReadOnly = 0x1,
  kAttributeDirectory = 0x10,
  kAttributeNormal = 0x80,
  kFlagSequentialScan = 0x08000000,
  // Not a CreateFileW flag: the reader of a file that its writers only ever
  // replace whole (a rename over it), never write in place. Such a reader
  // always meets one whole version, so on Linux its share mode takes no
  // flock: the lock would keep out only in-place writers, which that file
  // has none of. Windows keeps the share mode and drops the flag.
  kFlagReplacedWhole = 0x00010000,
  kInvalidAttributes = 0xFFFFFFFF,
};

using FileHandle = intptr_t;
constexpr FileHandle kInvalidFile = -1;

// A folder held open for opening the files in it by name (OpenFileIn).
using FolderHandle = intptr_t;
constexpr FolderHandle kInvalidFolder = -1;

struct DirectoryEntry {
  std::wstring name;  // no folder part
  bool is_directory = false;  // a folder, or a link to one
  // A symbolic link (on Windows also a junction); is_directory and is_other
  // then tell what it names, and a link that names nothing is neither.
  bool is_link = false;
  // Neither a file nor a folder: a FIFO, socket or device, never on Windows.
  bool is_other = false;
};

class Env {
 public:
  virtual ~Env() = default;

  // The real platform; never null, lives for the whole process.
  static Env* Default();
  // The environment in force: the test override if one is installed,
  // otherwise Default().
  static Env* Current();

  // CreateFileW. A writer without sharing and a reader that shares reads
  // exclude each other with 32 (sharing violation), between threads and
  // between processes; kCreateAlways truncates only once that is settled,
  // so a refused opener leaves the content alone. On success the last error
  // is 183 when kCreateAlways or kOpenAlways found the file, else 0.
  // Failures: 2 or 3 (missing file or folder), 80 (kCreateNew on an existing
  // file), 5 (a folder, writing a read-only file, or anything but a file on
  // a disk: a FIFO, socket or device, refused without waiting for a peer),
  // 87 (bad disposition).
  // On Linux files are created 0600 and close-on-exec, and the share modes
  // are flock locks: an opener that denies reading, or writes and denies
  // writing, takes an exclusive lock; one that only denies writing a shared
  // lock; one that shares both takes none and is excluded by no one.
  // kShareDelete has no effect there. A reader (no write access) that asks
  // for kFlagReplacedWhole takes no lock on Linux, and so is excluded by no
  // one and excludes no one; a writer's open ignores the flag.
  virtual FileHandle OpenFile(const std::wstring& path, uint32_t access, uint32_t share,
                              uint32_t disposition, uint32_t flags) = 0;
  // A folder held open, so that OpenFileIn finds its files by name alone.
  // On Linux a descriptor of the folder (O_PATH, close-on-exec): names
  // resolve from it without another walk down the folder's path, and a
  // folder removed meanwhile finds nothing. Windows opens files by path
  // only: nothing is held there, and any value but kInvalidFolder stands
  // for the folder. kInvalidFolder with 2 or 3 (missing) or 267 (a file).
  virtual FolderHandle OpenFolder(const std::wstring& path) = 0;
  // Closing kInvalidFolder does nothing.
  virtual void CloseFolder(FolderHandle folder) = 0;
  // OpenFile of the file `name` (no folder part) of the folder that `folder`
  // holds open, whose full path is `path`: the same access, share modes,
  // dispositions, errors and last error as OpenFile(path). Windows opens
  // `path`. When `size` is not null it receives the file's size, so that a
  // reader does not ask for it again.
  virtual FileHandle OpenFileIn(FolderHandle folder, const std::wstring& name, const std::wstring& path,
                                uint32_t access, uint32_t share, uint32_t disposition, uint32_t flags,
                                int64_t* size) = 0;
  // ReadFile: reads up to `size` bytes; *read is 0 at the end of the file.
  virtual bool ReadFile(FileHandle file, void* buffer, uint32_t size, uint32_t* read) = 0;
  // ReadFile of up to `size` bytes at `offset`, whatever the file position
  // (pread on Linux, which keeps the position; an OVERLAPPED offset on
  // Windows, which moves it): fewer only at the end, *read 0 at or past it.
  virtual bool ReadFileAt(FileHandle file, uint64_t offset, void* buffer, uint32_t size, uint32_t* read) = 0;
  // WriteFile: writes all `size` bytes (short writes are retried) or fails.
  virtual bool WriteFile(FileHandle file, const void* data, uint32_t size, uint32_t* written) = 0;
  // GetFileSizeEx.
  virtual bool GetFileSize(FileHandle file, int64_t* size) = 0;
  // FlushFileBuffers / fsync.
  virtual bool FlushFile(FileHandle file) = 0;
  // Makes the names in `folder` durable: a file created, renamed into or
  // deleted from it before the call is still so after a power cut. On Linux
  // fsync of the folder (2 or 3 when it is missing, 1117 for an I/O error).
  // On Windows nothing is called and the result is true: a folder's names
  // are file-system metadata there, which NTFS keeps through its own log.
  virtual bool FlushFolder(const std::wstring& folder) = 0;
  // CloseHandle; closing kInvalidFile does nothing. On Linux a share lock
  // is given up explicitly before the close: a child forked meanwhile holds
  // a copy of the descriptor, which would otherwise keep the lock alive.
  virtual void CloseFile(FileHandle file) = 0;

  // LockFileEx with LOCKFILE_EXCLUSIVE_LOCK on the one byte at `offset`
  // (which may lie past the end of the file): waits until no other handle
  // holds that byte, then holds it until UnlockRange, the close of the
  // handle, or the end of the process, whichever comes first. Two handles
  // exclude each other also within one process; one handle must not lock
  // the same byte twice. The file must be open for writing. On Linux an open
  // file description lock (F_OFD_SETLKW), which no child inherits the
  // holding of once UnlockRange has run.
  virtual bool LockRange(FileHandle file, uint64_t offset) = 0;
  // UnlockFileEx of the byte that LockRange took.
  virtual bool UnlockRange(FileHandle file, uint64_t offset) = 0;

  // GetFileAttributesW: kInvalidAttributes, with 2 or 3, when the path does
  // not exist (3 also for a path through a file), 206 for a name too long
  // for any file; any other code (5 for a folder on the way that may not be
  // searched, 1117 for an I/O error) says the look failed, not that nothing
  // is there.
  // On Linux: kAttributeDirectory for folders, kAttributeReadOnly for files
  // the owner may not write, otherwise kAttributeNormal.
  virtual uint32_t GetAttributes(const std::wstring& path) = 0;
  // SetFileAttributesW. On Linux only kAttributeReadOnly counts: set, it
  // clears the owner's write permission; clear (0 among others), it grants
  // it. A folder keeps its mode.
  virtual bool SetAttributes(const std::wstring& path, uint32_t attributes) = 0;
  // DeleteFileW: files only; a folder or a read-only file fails with 5 (on
  // Linux too, where the layer checks the read-only attribute itself).
  virtual bool DeleteFile(const std::wstring& path) = 0;
  // CreateDirectoryW (0700 on Linux); 183 when the path exists, 3 when its
  // parent folder is missing.
  virtual bool CreateDirectory(const std::wstring& path) = 0;
  // MoveFileExW with MOVEFILE_REPLACE_EXISTING: replaces `to` in one step
  // (rename on Linux). 2 for a missing `from`, 3 for a missing folder of
  // `to`, 5 for a read-only `to`. On Windows, 32 at once for a `to` that a
  // handle holds without sharing deletion, and 32 after about 100 ms of
  // tries for one that handles sharing deletion keep open; Linux replaces a
  // file that is open.
  virtual bool ReplaceFile(const std::wstring& from, const std::wstring& to) = 0;
  // FindFirstFileW/FindNextFileW with the pattern "*": the entries of a
  // folder without "." and "..", in no particular order; a link to a folder
  // lists as a folder, and says it is a link. False when the folder cannot
  // be listed: 3 when it is missing, 267 when it is a file. On Linux an
  // entry costs a look at it only where the folder's listing does not give
  // its kind (a link, or a file system that keeps no kinds).
  virtual bool ListFolder(const std::wstring& folder, std::vector<DirectoryEntry>* entries) = 0;
  // ListFolder of the files alone (no folders), their names in UTF-8: the
  // least a listing of many files holds. Linux hands the names out as the
  // file system keeps them; Windows converts each from UTF-16.
  virtual bool ListFileNames(const std::wstring& folder, std::vector<std::string>* names) = 0;

  // CreateProcessW with a hidden window, no application name, handles not
  // inherited, the caller's environment and folder; never waited for.
  // Returns 0 or the error code: 2 for a missing program (3 for a missing
  // folder), 5 for one that may not be executed, 193 for no program at all.
  // On Linux the command line is split by the Windows rules
  // (command_line.h) and started with posix_spawn from a short-lived
  // intermediate vfork child (the host is never copied) that is reaped at
  // once, so the program is no child of the host and leaves no zombie
  // there; the host's SIGCHLD handling is not touched. The program gets
  // only the standard descriptors, default signal handling and an empty
  // signal mask; a name without a folder is looked up in PATH.
  virtual uint32_t StartHiddenProcess(const std::wstring& command_line) = 0;
};

// Forwards every call to another Env; fault injectors override a few.
class EnvWrapper : public Env {
 public:
  explicit EnvWrapper(Env* target) : target_(target) {}
  Env* target() const { return target_; }

  FileHandle OpenFile(const std::wstring& path, uint32_t access, uint32_t share,
                      uint32_t disposition, uint32_t flags) override {
    return target_->OpenFile(path, access, share, disposition, flags);
  }
  FolderHandle OpenFolder(const std::wstring& path) override { return target_->OpenFolder(path); }
  void CloseFolder(FolderHandle folder) override { target_->CloseFolder(folder); }
  // By `path`, through this wrapper's own OpenFile and GetFileSize, so that
  // the faults injected there meet these opens too.
  FileHandle OpenFileIn(FolderHandle folder, const std::wstring& name, const std::wstring& path, uint32_t access,
                        uint32_t share, uint32_t disposition, uint32_t flags, int64_t* size) override;
  bool ReadFile(FileHandle file, void* buffer, uint32_t size, uint32_t* read) override {
    return target_->ReadFile(file, buffer, size, read);
  }
  bool ReadFileAt(FileHandle file, uint64_t offset, void* buffer, uint32_t size, uint32_t* read) override {
    return target_->ReadFileAt(file, offset, buffer, size, read);
  }
  bool WriteFile(FileHandle file, const void* data, uint32_t size, uint32_t* written) override {
    return target_->WriteFile(file, data, size, written);
  }
  bool GetFileSize(FileHandle file, int64_t* size) override { return target_->GetFileSize(file, size); }
  bool FlushFile(FileHandle file) override { return target_->FlushFile(file); }
  bool FlushFolder(const std::wstring& folder) override { return target_->FlushFolder(folder); }
  void CloseFile(FileHandle file) override { target_->CloseFile(file); }
  bool LockRange(FileHandle file, uint64_t offset) override { return target_->LockRange(file, offset); }
  bool UnlockRange(FileHandle file, uint64_t offset) override { return target_->UnlockRange(file, offset); }
  uint32_t GetAttributes(const std::wstring& path) override { return target_->GetAttributes(path); }
  bool SetAttributes(const std::wstring& path, uint32_t attributes) override {
    return target_->SetAttributes(path, attributes);
  }
  bool DeleteFile(const std::wstring& path) override { return target_->DeleteFile(path); }
  bool CreateDirectory(const std::wstring& path) override { return target_->CreateDirectory(path); }
  bool ReplaceFile(const std::wstring& from, const std::wstring& to) override {
    return target_->ReplaceFile(from, to);
  }
  bool ListFolder(const std::wstring& folder, std::vector<DirectoryEntry>* entries) override {
    return target_->ListFolder(folder, entries);
  }
  bool ListFileNames(const std::wstring& folder, std::vector<std::string>* names) override {
    return target_->ListFileNames(folder, names);
  }
  uint32_t StartHiddenProcess(const std::wstring& command_line) override {
    return target_->StartHiddenProcess(command_line);
  }

 private:
  Env* target_;
};

// Makes `env` the current environment for its lifetime (tests only);
// overrides do not nest. Install it before other threads use the module.
class ScopedEnvOverride {
 public:
  explicit ScopedEnvOverride(Env* env);
  ~ScopedEnvOverride();
  ScopedEnvOverride(const ScopedEnvOverride&) = delete;
  ScopedEnvOverride& operator=(const ScopedEnvOverride&) = delete;

 private:
  Env* previous_;
};

// The platform's path separator: '\' on Windows, '/' on Linux.
wchar_t PathSeparator();

// True where two names that differ only in case name the same file
// (Windows); false on Linux, where they name two files.
bool FileNamesIgnoreCase();

}  // namespace zel::platform
