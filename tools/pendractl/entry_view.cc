/*
 * Shows entries to people as a labelled block or a table, and to scripts as a JSON line. The block
 * and the table both list paths through JoinPaths, which passes each one through VisibleText, and
 * a dash stands for missing paths, signers, times or table verdicts. PrintJson leaves the choice
 * of members to EntryRecord.
 */
#include "tools/pendractl/entry_view.h"

#include <iomanip>
#include <string>

#include "framework/utils/platform/format.h"
#include "framework/utils/text.h"
#include "framework/utils/utc_time.h"
#include "tools/pendractl/entry_json.h"
#include "tools/pendractl/entry_state.h"
#include "tools/pendractl/file_digest.h"
#include "tools/pendractl/verdict_retention.h"
#include "tools/pendractl/visible_text.h"

namespace pendractl {

namespace {

constexpr int64_t kClockUnitsPerSecond = 10000000;

// UTC to the second, with the fraction cut off; 0 means no time. For example, 600000000 units are
// 60 seconds, shown as 1970-01-01 00:01:00Z.
std::string TimeText(int64_t clock_units) {
  if (clock_units == 0) return "-";
  const zel::utils::utc_time utc = zel::utils::to_utc_time(clock_units / kClockUnitsPerSecond);
  return zel::platform::FormatNarrow("%lld-%02d-%02d %02d:%02d:%02dZ", static_cast<long long>(utc.year), utc.month,
                                     utc.day, utc.hour, utc.minute, utc.second);
}

std::string JoinPaths(const std::vector<std::wstring>& paths) {
  std::string text;
  for (const std::wstring& path : paths) {
    if (!text.empty()) text += ", ";
    text += VisibleText(path);
  }
  return text.empty() ? "-" : text;
}

}  // namespace

// The labels are padded by hand to 14 columns, so the block sets no stream widths.
void PrintEntry(std::ostream& out, const zel::pendra::PendraEntryIfc& entry, bool removed) {
  out << "hash          " << HashText(entry.GetHash()) << '\n'
      << "state         " << EntryState(entry);
  if (entry.GetClassification() != zel::pendra::Unclassified) {
    out << " (classification " << static_cast<int>(entry.GetClassification()) << ", "
        << ClassificationName(entry.GetClassification()) << ')';
  }
  out << '\n'
      << "captures      " << entry.GetInsertedCount() << '\n'
      << "paths         " << JoinPaths(entry.GetFilePaths()) << '\n'
      << "size          " << entry.GetFileSize() << '\n'
      << "signer        " << (entry.GetSigner().empty() ? "-" : VisibleText(entry.GetSigner())) << '\n'
      << "enabled       " << (entry.IsEnabled() ? "yes" : "no") << '\n'
      << "created       " << TimeText(entry.GetCreationTime()) << '\n'
      << "submitted     " << TimeText(entry.GetSubmitTime()) << '\n'
      << "last check    " << TimeText(entry.GetLastStatusCheckTime()) << '\n'
      << "expected end  " << TimeText(entry.GetExpectedEndTime()) << '\n';
  // `removed` takes precedence over the entry's own fields: the object passed in can still hold
  // the verdict that the store has dropped.
  if (removed) {
    out << "removal       the verdict left the store with this check\n";
  } else if (const std::string leaves = VerdictLeavesText(entry); !leaves.empty()) {
    out << "removal       " << leaves << '\n';
  }
}

// std::left stays set on the stream, for the rows below and for later output of the caller, while
// setw holds for one insertion and so is repeated for each column.
void PrintTable(std::ostream& out, const std::vector<zel::pendra::EntryRef>& entries) {
  // Sixteen digits are a prefix that every command takes for the hash.
  out << std::left << std::setw(18) << "HASH" << std::setw(11) << "STATE" << std::setw(16) << "VERDICT"
      << std::setw(7) << "COUNT" << "PATHS\n";
  for (const zel::pendra::EntryRef& entry : entries) {
    const std::string hash = HashText(entry->GetHash());
    const zel::pendra::Classification classification = entry->GetClassification();
    // Built as one string because setw pads just the next item: "0 undetermined" takes 14 of the
    // 16 columns.
    const std::string verdict = classification == zel::pendra::Unclassified
                                    ? std::string("-")
                                    : std::to_string(classification) + ' ' + ClassificationName(classification);
    // 16 digits leave two spaces in the column of 18. setw cuts nothing, so a value wider than its
    // column pushes the rest of the row to the right; the paths, of no fixed length, come last.
    out << std::setw(18) << (hash.size() > 16 ? hash.substr(0, 16) : hash) << std::setw(11) << EntryState(*entry)
        << std::setw(16) << verdict << std::setw(7) << entry->GetInsertedCount() << JoinPaths(entry->GetFilePaths())
        << '\n';
  }
  out << entries.size() << (entries.size() == 1 ? " entry\n" : " entries\n");
}

void PrintJson(std::ostream& out, const zel::pendra::PendraEntryIfc& entry) { WriteJsonLine(out, EntryRecord(entry)); }

}  // namespace pendractl
