#include "framework/utils/files.h"

#include <algorithm>

#include "framework/utils/guid.h"
#include "framework/utils/platform/clock.h"
#include "framework/utils/platform/hex.h"
#include "framework/utils/platform/last_error.h"
#include "framework/utils/platform/system.h"
#include "zel/exceptions/error.h"

namespace zel::utils {
namespace {

using exceptions::error;
using platform::Env;

bool is_separator(wchar_t c) { return c == L'\\' || c == L'/'; }

wchar_t fold_ascii(wchar_t c) { return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c + 32) : c; }

// '*' and '?' wildcards; the listing seam hands out every entry, so the
// pattern is applied here, the same way on every platform.
bool matches_pattern(const std::wstring& name, const std::wstring& pattern) {
  if (pattern == L"*") return true;
  size_t n = 0, p = 0;
  size_t star = std::wstring::npos, resume = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == L'*') {
      star = p++;
      resume = n;
    } else if (p < pattern.size() &&
               (pattern[p] == L'?' || fold_ascii(pattern[p]) == fold_ascii(name[n]))) {
      ++p;
      ++n;
    } else if (star != std::wstring::npos) {
      p = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == L'*') ++p;
  return p == pattern.size();
}

void list_into(Env* env, const std::wstring& folder, const std::wstring& pattern, bool recurse,
               bool files_only, std::set<std::wstring>& result) {
  std::vector<platform::DirectoryEntry> entries;
  if (!env->ListFolder(folder, &entries)) return;
  for (const platform::DirectoryEntry& entry : entries) {
    if (entry.name == L"." || entry.name == L".." || !matches_pattern(entry.name, pattern)) continue;
    std::wstring path = join_path(folder, entry.name);
    if (entry.is_directory) {
      if (recurse) list_into(env, path, pattern, recurse, files_only, result);
      if (!files_only) result.insert(std::move(path));
    } else {
      result.insert(std::move(path));
    }
  }
}

}  // namespace

unique_file& unique_file::operator=(unique_file&& other) noexcept {
  if (this != &other) {
    reset();
    env_ = other.env_;
    handle_ = other.release();
  }
  return *this;
}

unique_file unique_file::open(const std::wstring& path, uint32_t access, uint32_t share,
                              uint32_t disposition, uint32_t flags) {
  Env* env = Env::Current();
  return unique_file(env, env->OpenFile(path, access, share, disposition, flags));
}

void unique_file::reset() {
  if (!valid()) return;
  // Closing runs on error paths too, after the failing call's code was taken
  // or before it is read; it must not replace that code.
  const uint32_t saved = platform::LastError();
  env_->CloseFile(handle_);
  handle_ = platform::kInvalidFile;
  platform::SetLastError(saved);
}

platform::FileHandle unique_file::release() {
  platform::FileHandle handle = handle_;
  handle_ = platform::kInvalidFile;
  return handle;
}

namespace {

unique_file open_for_content(const std::wstring& path) {
  return unique_file::open(path, platform::kFileReadData, platform::kShareRead | platform::kShareDelete,
                           platform::kOpenExisting, platform::kFlagSequentialScan);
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

// Every entry operation joins two or three paths: built in one allocation,
// without trimmed and unquoted copies of the folder.
std::wstring join_path(const std::wstring& folder, const std::wstring& name) {
  // The folder trimmed of spaces and tabs is [begin, end).
  size_t begin = folder.find_first_not_of(L" \t");
  size_t end = 0;
  if (begin == std::wstring::npos) {
    begin = 0;
  } else {
    end = folder.find_last_not_of(L" \t") + 1;
  }
  const bool quoted = end - begin > 1 && folder[begin] == L'"' && folder[end - 1] == L'"';
  if (quoted) {
    ++begin;
    --end;
  }
  const bool separator =
      end > begin && !name.empty() && !is_separator(folder[end - 1]) && !is_separator(name.front());

  std::wstring result;
  result.reserve((end - begin) + (separator ? 1 : 0) + name.size() + (quoted ? 2 : 0));
  if (quoted) result += L'"';
  result.append(folder, begin, end - begin);
  if (separator) result += platform::PathSeparator();
  result += name;
  if (quoted) result += L'"';
  return result;
}

std::wstring name_part(const std::wstring& path) {
  size_t at = path.rfind(L'\\');
  if (at == std::wstring::npos) at = path.rfind(L'/');
  return at == std::wstring::npos ? path : path.substr(at + 1);
}

bool create_folder_chain(const std::wstring& path) {
  Env* env = Env::Current();
  for (size_t i = 1; i < path.size(); ++i) {
    if (is_separator(path[i])) env->CreateDirectory(path.substr(0, i + 1));
  }
  platform::SetLastError(platform::kErrorSuccess);
  env->CreateDirectory(path);
  const uint32_t creation_error = platform::LastError();
  const uint32_t attributes = env->GetAttributes(path);
  platform::SetLastError(creation_error);
  return attributes != platform::kInvalidAttributes && (attributes & platform::kAttributeDirectory) != 0;
}

bool delete_file(const std::wstring& path, int attempts) {
  Env* env = Env::Current();
  for (;;) {
    const uint32_t attributes = env->GetAttributes(path);
    if (attributes == platform::kInvalidAttributes || (attributes & platform::kAttributeDirectory) != 0 ||
        attempts <= 0) {
      return false;
    }
    env->SetAttributes(path, 0);
    if (env->DeleteFile(path)) return true;
    if (--attempts > 0) platform::SleepMilliseconds(200);
  }
}

bool delete_file_through(const std::wstring& path, const std::wstring& staging_folder) {
  Env* env = Env::Current();
  const uint32_t attributes = env->GetAttributes(path);
  if (attributes == platform::kInvalidAttributes || (attributes & platform::kAttributeDirectory) != 0) {
    return false;
  }
  const std::wstring moved = join_path(staging_folder, staged_file_name());
  bool away = env->ReplaceFile(path, moved);
  if (!away && platform::LastError() == platform::kErrorPathNotFound && create_folder_chain(staging_folder)) {
    away = env->ReplaceFile(path, moved);
  }
  if (!away) return delete_file(path, 1);
  delete_file(moved, 1);
  return true;
}

std::set<std::wstring> list_folder(const std::wstring& folder, const std::wstring& pattern,
                                   bool recurse, bool files_only) {
  std::set<std::wstring> result;
  Env* env = Env::Current();
  if (recurse) {
    list_into(env, folder, pattern, recurse, files_only, result);
    return result;
  }
  // The paths of one folder differ only in their names: made in the order of
  // the names, each goes in at the end of the set instead of being compared,
  // common folder part and all, on its way down the tree. (The hint only
  // speeds the insertion; the set orders the paths in any case.)
  std::vector<platform::DirectoryEntry> entries;
  if (!env->ListFolder(folder, &entries)) return result;
  std::vector<const std::wstring*> names;
  names.reserve(entries.size());
  for (const platform::DirectoryEntry& entry : entries) {
    if (entry.name == L"." || entry.name == L".." || !matches_pattern(entry.name, pattern)) continue;
    if (!entry.is_directory || !files_only) names.push_back(&entry.name);
  }
  std::sort(names.begin(), names.end(), [](const std::wstring* a, const std::wstring* b) { return *a < *b; });
  for (const std::wstring* name : names) result.emplace_hint(result.end(), join_path(folder, *name));
  return result;
}

struct file_version file_version(const std::wstring& path) {
  const uint32_t size = platform::GetFileVersionInfoSize(path);
  if (size == 0) throw error(platform::LastErrorCode(), "GetFileVersionInfoSizeW");

  std::vector<uint8_t> block(size);
  if (!platform::GetFileVersionInfo(path, size, block.data())) {
    throw error(platform::LastErrorCode(), "GetFileVersionInfoW");
  }

  platform::FixedFileInfo info;
  if (!platform::QueryFixedFileInfo(block.data(), size, &info)) {
    throw error(platform::LastErrorCode(), "VerQueryValueW");
  }
  if (info.signature != 0xFEEF04BDu) throw error(platform::LastErrorCode(), "VerQueryValueW signature is invalid");

  struct file_version version;
  version.major = static_cast<uint16_t>(info.file_version_ms >> 16);
  version.minor = static_cast<uint16_t>(info.file_version_ms & 0xFFFF);
  version.build = static_cast<uint16_t>(info.file_version_ls >> 16);
  version.revision = static_cast<uint16_t>(info.file_version_ls & 0xFFFF);
  return version;
}

namespace {

constexpr size_t kStagedTimeDigits = 16;
constexpr wchar_t kStagedSuffix[] = L".tmp";

// The time in a staged name; false for a name of another kind.
bool staged_time(const std::wstring& name, uint64_t* time) {
  const size_t suffix = sizeof kStagedSuffix / sizeof kStagedSuffix[0] - 1;
  if (name.size() <= kStagedTimeDigits + 1 + suffix || name[kStagedTimeDigits] != L'-' ||
      name.compare(name.size() - suffix, suffix, kStagedSuffix) != 0) {
    return false;
  }
  uint64_t value = 0;
  for (size_t i = 0; i < kStagedTimeDigits; ++i) {
    // Staged names are written in lower case; another name is not ours.
    const int digit = platform::HexDigitValue(name[i]);
    if (digit < 0 || name[i] != platform::kLowerHexDigits<wchar_t>[digit]) return false;
    value = value << 4 | static_cast<uint64_t>(digit);
  }
  *time = value;
  return true;
}

}  // namespace

std::wstring staged_file_name() {
  const uint64_t now = static_cast<uint64_t>(platform::RealSystemTime());
  std::wstring name(kStagedTimeDigits, L'0');
  for (size_t i = 0; i < kStagedTimeDigits; ++i) {
    name[i] = platform::kLowerHexDigits<wchar_t>[(now >> (4 * (kStagedTimeDigits - 1 - i))) & 0xF];
  }
  name += L'-';
  name += guid_text(new_guid());
  name += kStagedSuffix;
  return name;
}

size_t remove_stale_staged_files(const std::wstring& staging_folder, int64_t max_age) {
  std::vector<platform::DirectoryEntry> entries;
  if (!Env::Current()->ListFolder(staging_folder, &entries)) return 0;
  const uint64_t now = static_cast<uint64_t>(platform::RealSystemTime());
  size_t removed = 0;
  for (const platform::DirectoryEntry& entry : entries) {
    uint64_t made = 0;
    if (entry.is_directory || !staged_time(entry.name, &made)) continue;
    const uint64_t age = now >= made ? now - made : made - now;
    if (age > static_cast<uint64_t>(max_age) && delete_file(join_path(staging_folder, entry.name), 1)) ++removed;
  }
  return removed;
}

void write_file_replacing(const std::wstring& path, const void* data, size_t size,
                          const std::wstring& staging_folder, const replace_message& message) {
  Env* env = Env::Current();
  std::wstring temporary;
  unique_file file;

  // Takes the failing call's code first: closing and removing the temporary
  // file must not change what the caller is told.
  auto fail = [&](replace_step step) {
    const int32_t code = platform::LastErrorCode();
    file.reset();
    if (!temporary.empty()) env->DeleteFile(temporary);
    if (!message) throw error(code);
    throw error(code, "%s", message(step).c_str());
  };

  const std::wstring candidate = join_path(staging_folder, staged_file_name());
  const auto create = [&] {
    return unique_file(env, env->OpenFile(candidate, platform::kGenericWrite, platform::kShareNone,
                                          platform::kCreateNew, platform::kAttributeNormal));
  };
  // The staging folder is there on all but the first save; the folders are
  // made only when the file cannot be created for want of them. A new file
  // that is "not found" lacks its folder too: one that another save made
  // between the failed open and the look that tells the two codes apart.
  file = create();
  const uint32_t open_error = file ? platform::kErrorSuccess : platform::LastError();
  if (open_error == platform::kErrorPathNotFound || open_error == platform::kErrorFileNotFound) {
    if (!create_folder_chain(staging_folder)) fail(replace_step::create);
    file = create();
  }
  if (!file) fail(replace_step::create);
  temporary = candidate;

  // WriteFile counts in 32 bits; larger content goes in pieces.
  constexpr size_t kPiece = size_t{1} << 30;
  const uint8_t* next = static_cast<const uint8_t*>(data);
  for (size_t left = size; left > 0;) {
    const uint32_t piece = static_cast<uint32_t>(std::min(left, kPiece));
    uint32_t written = 0;
    if (!env->WriteFile(file.get(), next, piece, &written)) fail(replace_step::write);
    next += piece;
    left -= piece;
  }
  if (!env->FlushFile(file.get())) fail(replace_step::write);
  // Closed before the replacement: an open file cannot take the target's place
  // on every platform.
  file.reset();
  if (!env->ReplaceFile(temporary, path)) fail(replace_step::replace);
}

}  // namespace zel::utils
