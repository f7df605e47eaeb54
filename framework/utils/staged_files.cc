/*
 * Builds names for temporary files that carry their creation time, and deletes the files whose
 * name shows them to be too old. The writer and the parser share one layout, 16 hexadecimal
 * digits, a dash, a GUID and the suffix, so a change to one must be made in the other.
 */
#include "framework/utils/staged_files.h"

#include <vector>

#include "framework/utils/file_deletion.h"
#include "framework/utils/guid.h"
#include "framework/utils/paths.h"
#include "framework/utils/platform/clock.h"
#include "framework/utils/platform/hex.h"
#include "framework/utils/platform/env.h"

namespace zel::utils {
namespace {

using platform::Env;

// 16 digits of 4 bits hold all 64 bits of the time.
constexpr size_t kStagedTimeDigits = 16;
constexpr wchar_t kStagedSuffix[] = L".tmp";

// The time in a staged name; false for a name of another kind.
bool staged_time(const std::wstring& name, uint64_t* time) {
  const size_t suffix = sizeof kStagedSuffix / sizeof kStagedSuffix[0] - 1;
  // At least 22 characters are needed, which also keeps the index and the subtraction in range.
  // The part between dash and suffix is not checked.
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
    // Highest digit first: the shift runs from 60 down to 0.
    name[i] = platform::kLowerHexDigits<wchar_t>[(now >> (4 * (kStagedTimeDigits - 1 - i))) & 0xF];
  }
  name += L'-';
  // Keeps names made at the same clock reading apart.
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
    // Unsigned, so the smaller is subtracted from the larger; a name from the future ages too.
    const uint64_t age = now >= made ? now - made : made - now;
    if (age > static_cast<uint64_t>(max_age) && delete_file(join_path(staging_folder, entry.name), 1)) ++removed;
  }
  return removed;
}

}  // namespace zel::utils
