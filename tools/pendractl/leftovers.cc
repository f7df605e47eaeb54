/*
 * Lists files that interrupted or refused work has left in the product and data folders, without
 * removing or changing them. FindLeftovers makes one Finder and calls Look once per folder,
 * handing it a function that turns a file's name and path into a time, or into nothing when the
 * file is to be passed over. Look compares that time with a limit, picks the matching fate text
 * and appends to a list shared by all the calls, so results come out in the order the folders are
 * visited. AgeText stands apart and turns such an age into words.
 */
#include "tools/pendractl/leftovers.h"

#include <optional>

#include "framework/utils/paths.h"
#include "framework/utils/platform/clock.h"
#include "framework/utils/platform/env.h"
#include "framework/utils/platform/file_status.h"
#include "framework/utils/platform/format.h"

namespace pendractl {

namespace {

// Clock times count steps of 100 ns, so an hour is 36,000,000,000 units and needs 64 bits.
constexpr int64_t kUnitsPerSecond = 10000000;
constexpr int64_t kUnitsPerMillisecond = 10000;
// A staged file of the store younger than this may be a save under way; the
// module's start and push sweep remove the older ones.
constexpr int64_t kStaleStagedUnits = 3600 * kUnitsPerSecond;
// zelSender gives back claims older than this at its next launch.
constexpr int64_t kStaleClaimUnits = 600 * kUnitsPerSecond;
constexpr size_t kStagedTimeDigits = 16;
constexpr wchar_t kStagedSuffix[] = L".tmp";
constexpr wchar_t kClaimMarker[] = L".claim-";

bool EndsWith(const std::wstring& text, const std::wstring& end) {
  // The size test must come first: the subtraction is unsigned and would wrap for a text shorter
  // than the ending.
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The hexadecimal number of `digits` lower-case digits at `text`, or none.
std::optional<uint64_t> LowerHex(const std::wstring& text, size_t begin, size_t digits) {
  // Sixteen digits fill 64 bits exactly; a longer run would shift its leading digits out
  // unnoticed.
  if (digits == 0 || digits > 16 || begin + digits > text.size()) return std::nullopt;
  uint64_t value = 0;
  for (size_t i = begin; i < begin + digits; ++i) {
    const wchar_t c = text[i];
    // Upper-case letters give -1 too, so a name holding them is not taken for one of these.
    const int digit = c >= L'0' && c <= L'9' ? c - L'0' : c >= L'a' && c <= L'f' ? c - L'a' + 10 : -1;
    if (digit < 0) return std::nullopt;
    // "1f" gives 1, then 1 * 16 + 15 = 31.
    value = value << 4 | static_cast<uint64_t>(digit);
  }
  return value;
}

// When a staged name ("<16 hex digits of the clock>-<GUID>.tmp") was made.
std::optional<int64_t> StagedTime(const std::wstring& name) {
  const size_t suffix = sizeof kStagedSuffix / sizeof kStagedSuffix[0] - 1;
  // At least one character must stand between the dash and the suffix: 16 + 1 + 4 = 21 characters
  // are still too few. The size test also guards the indexing after it.
  if (name.size() <= kStagedTimeDigits + 1 + suffix || name[kStagedTimeDigits] != L'-' ||
      !EndsWith(name, kStagedSuffix)) {
    return std::nullopt;
  }
  const std::optional<uint64_t> time = LowerHex(name, 0, kStagedTimeDigits);
  if (!time) return std::nullopt;
  return static_cast<int64_t>(*time);
}

// When zelSender claimed a file ("<name>.claim-<hex milliseconds>-<claimant>").
std::optional<int64_t> ClaimTime(const std::wstring& name) {
  // The last marker counts, since the claimed file's own name may contain the same text.
  const size_t marker = name.rfind(kClaimMarker);
  if (marker == std::wstring::npos) return std::nullopt;
  const size_t begin = marker + sizeof kClaimMarker / sizeof kClaimMarker[0] - 1;
  const size_t end = name.find(L'-', begin);
  if (end == std::wstring::npos) return std::nullopt;
  const std::optional<uint64_t> milliseconds = LowerHex(name, begin, end - begin);
  if (!milliseconds) return std::nullopt;
  // "a.claim-18c-7" has its digits from index 8 up to the dash at 11: hexadecimal 18c is 396 ms,
  // or 3,960,000 units.
  return static_cast<int64_t>(*milliseconds) * kUnitsPerMillisecond;
}

// Gives 0 when the status cannot be read, which Look treats as a time at the clock's very start.
int64_t WriteTime(const std::wstring& path) {
  zel::platform::FileStatus status;
  return zel::platform::GetFileStatus(path, &status) ? status.last_write_time : 0;
}

class Finder {
 public:
  // The clock is read once, so all ages in a result are measured from the same instant.
  Finder() : now_(zel::platform::RealSystemTime()) {}

  // The files of `folder`, each with the time `time_of` finds in its name
  // (names without one are not leftovers of this kind).
  template <typename TimeOf>
  void Look(const std::wstring& folder, TimeOf time_of, int64_t stale_after, const char* what,
            const char* fate_when_stale, const char* fate_when_young) {
    std::vector<zel::platform::DirectoryEntry> entries;
    // A folder that cannot be listed adds nothing and does not stop the search of the others.
    if (!zel::platform::Env::Current()->ListFolder(folder, &entries)) return;
    for (const zel::platform::DirectoryEntry& entry : entries) {
      if (entry.is_directory) continue;
      const std::wstring path = zel::utils::join_path(folder, entry.name);
      const std::optional<int64_t> made = time_of(entry.name, path);
      if (!made) continue;
      // The distance is taken in either direction, so a time ahead of the clock still gives an age
      // of 0 or more.
      const int64_t age = now_ >= *made ? now_ - *made : *made - now_;
      // An age equal to the limit is still young. A limit of -1 makes every file stale, even one
      // of age 0.
      const bool stale = age > stale_after;
      found_.push_back({path, age, stale, what, stale ? fate_when_stale : fate_when_young});
    }
  }

  // Moves the list out, so call it once, after the last Look.
  std::vector<Leftover> found() { return std::move(found_); }

 private:
  int64_t now_;
  std::vector<Leftover> found_;
};

}  // namespace

std::vector<Leftover> FindLeftovers(const std::wstring& product_folder, const std::wstring& data_folder) {
  using zel::utils::join_path;
  Finder finder;
  // Look passes both name and path; staged files are dated by name alone.
  const auto staged = [](const std::wstring& name, const std::wstring&) { return StagedTime(name); };
  for (const wchar_t* store : {L"pendra", L"submit"}) {
    finder.Look(join_path(join_path(product_folder, store), L".staging"), staged, kStaleStagedUnits,
                store == std::wstring(L"pendra") ? "an entry save or removal that did not finish"
                                                 : "a submission write that did not finish",
                "the next start of a host (Initialize) or push sweep removes it",
                "may be a save under way; once an hour old, the next start of a host or push sweep removes it");
  }
  if (!data_folder.empty()) {
    // Every one is an init's that ended before renaming it; inits exclude each other.
    for (const std::wstring& folder : {data_folder, join_path(data_folder, L".staging")}) {
      // With the limit -1 the text for young files is never chosen, so it can stay empty.
      finder.Look(folder, staged, -1, "a pendractl init that did not finish", "the next pendractl init removes it", "");
    }
  }
  const std::wstring submit = join_path(product_folder, L"submit");
  finder.Look(join_path(submit, L".sending"),
              [](const std::wstring& name, const std::wstring& path) -> std::optional<int64_t> {
                // Without this test, files that bear no claim would be dated by their last write
                // and listed as claims.
                if (name.rfind(kClaimMarker) == std::wstring::npos) return std::nullopt;
                const std::optional<int64_t> claimed = ClaimTime(name);
                return claimed ? claimed : WriteTime(path);  // a claim of an earlier zelSender
              },
              kStaleClaimUnits, "a request a zelSender claimed and did not finish sending",
              "the next zelSender launch puts it back to be sent",
              "may be being sent; once 10 minutes old, the next zelSender launch puts it back");
  finder.Look(join_path(submit, L".rejected"),
              [](const std::wstring&, const std::wstring& path) -> std::optional<int64_t> { return WriteTime(path); },
              -1, "a request zelSender set aside as never sendable (its log says why)",
              "nothing removes it: delete it once read", "");
  return finder.found();
}

std::string AgeText(int64_t clock_units) {
  // Divisions drop the remainder, so 59.9 s reads "59 s" and 119 s reads "1 min".
  const int64_t seconds = clock_units / kUnitsPerSecond;
  if (seconds < 60) return std::to_string(seconds) + " s";
  if (seconds < 3600) return std::to_string(seconds / 60) + " min";
  // Hours run up to "47 h 59 min", so the day count starts at 2 and the plural always fits. 7500 s
  // gives 7500 / 3600 = 2 and 125 % 60 = 5, hence "2 h 05 min".
  if (seconds < 2 * 86400) {
    return zel::platform::FormatNarrow("%lld h %02lld min", static_cast<long long>(seconds / 3600),
                                       static_cast<long long>(seconds / 60 % 60));
  }
  return std::to_string(seconds / 86400) + " days";
}

}  // namespace pendractl
