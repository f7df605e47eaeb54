#include "framework/utils/file_content.h"

#include "framework/utils/platform/env.h"
#include "framework/utils/platform/last_error.h"
#include "framework/utils/unique_file.h"
#include "zel/exceptions/error.h"

namespace zel::utils {
namespace {

using exceptions::error;
using platform::Env;

unique_file open_for_content(const std::wstring& path, uint32_t share = platform::kShareRead | platform::kShareDelete) {
  return unique_file::open(path, platform::kFileReadData, share, platform::kOpenExisting,
                           platform::kFlagSequentialScan);
}

[[noreturn]] void throw_open_error(const std::wstring& path) {
  throw error(platform::LastErrorCode(), L"get_file_content '%ls'", path.c_str());
}

std::vector<uint8_t> read_whole(const unique_file& file) {
  Env* env = file.env();
  int64_t size = 0;
  if (!env->GetFileSize(file.get(), &size)) throw error(platform::LastErrorCode());
  if ((static_cast<uint64_t>(size) >> 32) != 0) throw error(static_cast<int32_t>(platform::kErrorFileTooLarge));

  std::vector<uint8_t> content(static_cast<size_t>(size));
  // One read fills a regular file on Windows; a platform may return less per
  // call, so keep reading until the size is reached or the file ends.
  size_t total = 0;
  while (total < content.size()) {
    uint32_t read = 0;
    if (!env->ReadFile(file.get(), content.data() + total, static_cast<uint32_t>(content.size() - total), &read)) {
      throw error(platform::LastErrorCode());
    }
    if (read == 0) break;
    total += read;
  }
  content.resize(total);
  return content;
}

}  // namespace

std::vector<uint8_t> get_file_content(const std::wstring& path) {
  const unique_file file = open_for_content(path);
  if (!file) throw_open_error(path);
  return read_whole(file);
}

std::vector<uint8_t> get_shared_file_content(const std::wstring& path) {
  const unique_file file = open_for_content(path, platform::kShareRead | platform::kShareWrite | platform::kShareDelete);
  if (!file) throw_open_error(path);
  return read_whole(file);
}

bool try_get_file_content(const std::wstring& path, std::vector<uint8_t>* content) {
  // A file missing at the open but there at the look was made in between,
  // by another process that shares the folder: opened again, a few times,
  // rather than reported as unreadable.
  constexpr int kReopens = 3;
  for (int reopens = 0;; ++reopens) {
    const unique_file file = open_for_content(path);
    if (file) {
      *content = read_whole(file);
      return true;
    }
    const uint32_t code = platform::LastError();
    const uint32_t attributes = Env::Current()->GetAttributes(path);
    if (attributes == platform::kInvalidAttributes || (attributes & platform::kAttributeDirectory) != 0) {
      return false;
    }
    const bool made_meanwhile = code == platform::kErrorFileNotFound || code == platform::kErrorPathNotFound;
    if (made_meanwhile && reopens < kReopens) continue;
    platform::SetLastError(code);
    throw_open_error(path);
  }
}

}  // namespace zel::utils
