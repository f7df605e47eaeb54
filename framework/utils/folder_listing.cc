#include "framework/utils/folder_listing.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "framework/utils/paths.h"
#include "framework/utils/platform/env.h"
#include "framework/utils/platform/last_error.h"

namespace zel::utils {
namespace {

using platform::Env;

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

bool list_file_names(const std::wstring& folder, std::vector<std::string>* names) {
  if (!Env::Current()->ListFileNames(folder, names)) {
    names->clear();
    const uint32_t code = platform::LastError();
    // A folder removed meanwhile holds no files: nothing failed.
    if (code == platform::kErrorFileNotFound || code == platform::kErrorPathNotFound) return true;
    return false;
  }
  std::sort(names->begin(), names->end());
  return true;
}

}  // namespace zel::utils
