#include "framework/utils/paths.h"

#include "framework/utils/platform/env.h"

namespace zel::utils {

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

}  // namespace zel::utils
