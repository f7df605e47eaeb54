#include "tools/pendractl/ui_entry_table.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <sstream>

#include <json/writer.h>

namespace pendractl {
namespace {

// The states in the order the page lists them.
const char* const kStates[] = {"waiting", "submitted", "on server", "resolved", "timed out"};
constexpr size_t kStateCount = sizeof(kStates) / sizeof(kStates[0]);
constexpr size_t kMostRowsPerPage = 500;

std::string Compact(const Json::Value& value) {
  // One writer per thread: a writer keeps state while it writes.
  static thread_local const std::unique_ptr<Json::StreamWriter> writer = [] {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    builder["emitUTF8"] = true;
    return std::unique_ptr<Json::StreamWriter>(builder.newStreamWriter());
  }();
  std::ostringstream out;
  writer->write(value, &out);
  return out.str();
}

int StateRank(const std::string& state) {
  for (size_t i = 0; i < kStateCount; ++i) {
    if (state == kStates[i]) return static_cast<int>(i);
  }
  return static_cast<int>(kStateCount);
}

// The most pressing first: malicious, suspicious, undetermined, clean, none.
int VerdictRank(int classification) {
  switch (classification) {
    case 2: return 0;
    case 3: return 1;
    case 0: return 2;
    case 1: return 3;
    default: return 4;
  }
}

// ASCII letters only: hashes, states and verdicts are ASCII, and a word
// typed in another script is matched as typed.
std::string Lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

std::vector<std::string> Words(const std::string& text) {
  std::vector<std::string> words;
  std::string word;
  for (const char c : Lower(text) + " ") {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      if (!word.empty()) words.push_back(word);
      word.clear();
    } else {
      word += c;
    }
  }
  return words;
}

}  // namespace

bool UiEntryTable::IsStateName(const std::string& name) { return StateRank(name) < static_cast<int>(kStateCount); }

bool UiEntryTable::SortByName(const std::string& name, Sort* sort) {
  if (name.empty() || name == "captured") {
    *sort = Sort::kCaptured;
  } else if (name == "state") {
    *sort = Sort::kState;
  } else if (name == "verdict") {
    *sort = Sort::kVerdict;
  } else {
    return false;
  }
  return true;
}

UiEntryTable::Changes UiEntryTable::Update(const std::vector<Json::Value>& records) {
  size_t next = 0;
  return Update([&](Json::Value* record) {
    if (next == records.size()) return false;
    *record = records[next++];
    return true;
  });
}

UiEntryTable::Changes UiEntryTable::Update(const std::function<bool(Json::Value* record)>& next) {
  std::map<std::string, Row> rows;
  Changes changes;
  std::vector<size_t> counts(kStateCount + 1, 0);
  // Only Update changes rows_, one at a time: reading it here needs no lock,
  // and the pages are not held up while the store is read.
  for (Json::Value record; next(&record);) {
    Row row;
    row.record = Compact(record);
    row.state = StateRank(record["state"].asString());
    row.verdict = record.isMember("classification") ? record["classification"].asInt() : -1;
    row.verdict_rank = VerdictRank(row.verdict);
    row.captured = record["creation_time"].asInt64();
    // Without a verdict, the time of the last check (new at every push) is
    // not shown; with one, it gives the time to the verdict.
    if (row.verdict < 0 && record.isMember("last_status_check_time")) {
      Json::Value shown = record;
      shown.removeMember("last_status_check_time");
      row.shown = std::hash<std::string>()(Compact(shown));
    } else {
      row.shown = std::hash<std::string>()(row.record);
    }
    std::string search = record["hash"].asString() + '\n' + record["state"].asString() + '\n' +
                         record["classification_name"].asString() + '\n' + record["signer"].asString();
    for (const Json::Value& path : record["file_paths"]) search += '\n' + path.asString();
    row.search = Lower(search);
    ++counts[static_cast<size_t>(row.state)];
    const std::string hash = record["hash"].asString();
    const auto before = rows_.find(hash);
    if (before == rows_.end() || before->second.shown != row.shown) changes.changed.push_back(row.record);
    rows.emplace(hash, std::move(row));
  }
  for (const auto& [hash, row] : rows_) {
    if (rows.count(hash) == 0) changes.removed.push_back(hash);
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    rows_.swap(rows);
    counts_ = std::move(counts);
    if (!changes.empty()) ++version_;
  }
  return changes;  // the old rows go after the lock is left
}

std::string UiEntryTable::SummaryLocked() const {
  std::string text = "\"version\":" + std::to_string(version_) + ",\"total\":" + std::to_string(rows_.size()) +
                     ",\"counts\":{";
  for (size_t i = 0; i < kStateCount; ++i) {
    if (i > 0) text += ',';
    text += '"' + std::string(kStates[i]) + "\":" + std::to_string(i < counts_.size() ? counts_[i] : 0);
  }
  return text + '}';
}

std::string UiEntryTable::Summary() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return '{' + SummaryLocked() + '}';
}

std::string UiEntryTable::Page(const Query& query) const {
  const std::vector<std::string> words = Words(query.text);
  const int state = query.state.empty() ? -1 : StateRank(query.state);
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<const Row*> matching;
  matching.reserve(rows_.size());
  for (const auto& [hash, row] : rows_) {
    if (state >= 0 && row.state != state) continue;
    if (!std::all_of(words.begin(), words.end(),
                     [&](const std::string& word) { return row.search.find(word) != std::string::npos; })) {
      continue;
    }
    matching.push_back(&row);
  }
  // Newest first within a state or a verdict; the map's order (by hash)
  // breaks ties, so that a page of the same query shows the same rows.
  auto before = [&](const Row* a, const Row* b) {
    if (query.sort == Sort::kState && a->state != b->state) return a->state < b->state;
    if (query.sort == Sort::kVerdict && a->verdict_rank != b->verdict_rank) return a->verdict_rank < b->verdict_rank;
    return a->captured > b->captured;
  };
  const size_t offset = std::min(query.offset, matching.size());
  const size_t limit = std::min(query.limit, kMostRowsPerPage);
  const size_t end = std::min(matching.size(), offset + limit);
  auto order = [&](const Row* a, const Row* b) { return query.reversed ? before(b, a) : before(a, b); };
  std::partial_sort(matching.begin(), matching.begin() + static_cast<std::ptrdiff_t>(end), matching.end(), order);
  std::string text = '{' + SummaryLocked() + ",\"matching\":" + std::to_string(matching.size()) +
                     ",\"offset\":" + std::to_string(offset) + ",\"entries\":[";
  for (size_t i = offset; i < end; ++i) {
    if (i > offset) text += ',';
    text += matching[i]->record;
  }
  return text + "]}";
}

std::string UiEntryTable::All() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::string text = "[";
  for (const auto& [hash, row] : rows_) {
    if (text.size() > 1) text += ',';
    text += row.record;
  }
  return text + ']';
}

}  // namespace pendractl
