#include "framework/utils/file_content.h"

#include "framework/utils/platform/env.h"
#include "framework/utils/platform/error_text.h"
#include "framework/utils/platform/last_error.h"
#include "framework/utils/text.h"
#include "framework/utils/unique_file.h"
#include "zel/exceptions/error.h"

namespace zel::utils {
namespace {

using exceptions::error;
using platform::Env;

constexpr uint32_t kReaderShare = platform::kShareRead | platform::kShareDelete;

uint32_t open_flags(file_writes writes) {
  return platform::kFlagSequentialScan | (writes == file_writes::replaced_whole ? uint32_t{platform::kFlagReplacedWhole} : 0u);
}

unique_file open_for_content(const std::wstring& path, file_writes writes, uint32_t share = kReaderShare) {
  return unique_file::open(path, platform::kFileReadData, share, platform::kOpenExisting, open_flags(writes));
}

[[noreturn]] void throw_open_error(const std::wstring& path) {
  throw error(platform::LastErrorCode(), L"get_file_content '%ls'", path.c_str());
}

// A failure after the open: the code of the failed call, and a message that
// names the file, the step and the system's reason.
[[noreturn]] void throw_read_error(const std::wstring& path, const char* step, uint32_t code) {
  const std::string message =
      "get_file_content '" + to_narrow(path) + "': " + step + ": " + platform::ErrorText(code);
  throw error(static_cast<int32_t>(code), "%s", message.c_str());
}

// Reads `size` bytes (the size the file had at its open) into `content`.
void read_whole(const unique_file& file, const std::wstring& path, int64_t size, std::vector<uint8_t>* into) {
  if ((static_cast<uint64_t>(size) >> 32) != 0) {
    throw_read_error(path, "the file is 4 GiB or larger", platform::kErrorFileTooLarge);
  }
  Env* env = file.env();
  std::vector<uint8_t>& content = *into;
  content.resize(static_cast<size_t>(size));
  // One read fills a regular file on Windows; a platform may return less per
  // call, so keep reading until the size is reached or the file ends.
  size_t total = 0;
  while (total < content.size()) {
    uint32_t read = 0;
    if (!env->ReadFile(file.get(), content.data() + total, static_cast<uint32_t>(content.size() - total), &read)) {
      throw_read_error(path, "cannot read the file", platform::LastError());
    }
    if (read == 0) break;
    total += read;
  }
  content.resize(total);
}

std::vector<uint8_t> read_whole(const unique_file& file, const std::wstring& path) {
  int64_t size = 0;
  if (!file.env()->GetFileSize(file.get(), &size)) {
    throw_read_error(path, "cannot get the file size", platform::LastError());
  }
  std::vector<uint8_t> content;
  read_whole(file, path, size, &content);
  return content;
}

// After an open that failed: whether a look at the path says that nothing
// is there to read (no such file or folder, a name longer than any file
// can have, or a folder). A look that fails for any other reason (a folder
// that may not be searched, an I/O error) tells nothing: the file may well
// be there, and taking it for absent would have a capture save a fresh
// entry over it.
enum class look { absent, there, unknown };
look look_at(Env* env, const std::wstring& path) {
  const uint32_t attributes = env->GetAttributes(path);
  if (attributes != platform::kInvalidAttributes) {
    return (attributes & platform::kAttributeDirectory) != 0 ? look::absent : look::there;
  }
  const uint32_t code = platform::LastError();
  return code == platform::kErrorFileNotFound || code == platform::kErrorPathNotFound ||
                 code == platform::kErrorFilenameExcedRange
             ? look::absent
             : look::unknown;
}

}  // namespace

std::vector<uint8_t> get_file_content(const std::wstring& path, file_writes writes) {
  const unique_file file = open_for_content(path, writes);
  if (!file) throw_open_error(path);
  return read_whole(file, path);
}

std::vector<uint8_t> get_shared_file_content(const std::wstring& path) {
  const unique_file file = open_for_content(path, file_writes::in_place,
                                            platform::kShareRead | platform::kShareWrite | platform::kShareDelete);
  if (!file) throw_open_error(path);
  return read_whole(file, path);
}

bool try_get_file_content(const std::wstring& path, std::vector<uint8_t>* content, file_writes writes) {
  // A file missing at the open but there at the look was made in between,
  // by another process that shares the folder: opened again, a few times,
  // rather than reported as unreadable.
  constexpr int kReopens = 3;
  for (int reopens = 0;; ++reopens) {
    const unique_file file = open_for_content(path, writes);
    if (file) {
      *content = read_whole(file, path);
      return true;
    }
    const uint32_t code = platform::LastError();
    const look seen = look_at(Env::Current(), path);
    if (seen == look::absent) return false;
    const bool made_meanwhile =
        seen == look::there && (code == platform::kErrorFileNotFound || code == platform::kErrorPathNotFound);
    if (made_meanwhile && reopens < kReopens) continue;
    platform::SetLastError(code);
    throw_open_error(path);
  }
}

bool try_get_file_content_in(platform::FolderHandle folder, const std::wstring& name, const std::wstring& path,
                             std::vector<uint8_t>* content, file_writes writes) {
  Env* env = Env::Current();
  int64_t size = 0;
  const unique_file file(env, env->OpenFileIn(folder, name, path, platform::kFileReadData, kReaderShare,
                                              platform::kOpenExisting, open_flags(writes), &size));
  if (file) {
    read_whole(file, path, size, content);
    return true;
  }
  // Looked into by the path, as a failed open by the path is.
  const uint32_t code = platform::LastError();
  const look seen = look_at(env, path);
  if (seen == look::absent) return false;
  if (seen == look::unknown) {
    platform::SetLastError(code);
    throw_open_error(path);
  }
  // There after all: made meanwhile, or in a folder made again since the
  // one held open.
  return try_get_file_content(path, content, writes);
}

}  // namespace zel::utils
