// The entries as the ui keeps them: what counts as a change a page must
// hear of, and the windows of rows a page asks for.
#include "tools/pendractl/ui_entry_table.h"

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/json.h>

namespace pendractl {
namespace {

// The check time is the capture time plus one, so Record("bb", "resolved", 20, 2) holds 20 and 21.
// A classification of -1 leaves both verdict fields out, as an entry without a verdict needs; any
// other value indexes kNames and must be 0 to 3. An empty path becomes C:\bb.exe for hash bb.
Json::Value Record(const std::string& hash, const std::string& state, int64_t captured, int classification = -1,
                   const std::string& signer = "", const std::string& path = "") {
  Json::Value record(Json::objectValue);
  record["hash"] = hash;
  record["state"] = state;
  record["creation_time"] = Json::Int64(captured);
  record["last_status_check_time"] = Json::Int64(captured + 1);
  if (classification >= 0) {
    static const char* const kNames[] = {"undetermined", "clean", "malicious", "suspicious"};
    record["classification"] = classification;
    record["classification_name"] = kNames[classification];
  }
  if (!signer.empty()) record["signer"] = signer;
  record["file_paths"].append(path.empty() ? "C:\\" + hash + ".exe" : path);
  return record;
}

// Malformed text makes jsoncpp's extraction throw, so the calling test fails there rather than
// comparing an empty value.
Json::Value Parse(const std::string& text) {
  Json::Value value;
  std::istringstream(text) >> value;
  return value;
}

// The page's order is kept, so comparing the result checks the sort as well as the filter.
std::vector<std::string> Hashes(const Json::Value& page) {
  std::vector<std::string> hashes;
  for (const Json::Value& entry : page["entries"]) hashes.push_back(entry["hash"].asString());
  return hashes;
}

// A page hears of what it shows: new entries, a new state or verdict, the
// time to a verdict, and removals; not of a check that only moved the time
// of the last check of an entry without a verdict.
TEST(UiEntryTableTest, ChangesAreWhatAPageShows) {
  UiEntryTable table;
  const std::vector<Json::Value> first = {Record("aa", "waiting", 10), Record("bb", "resolved", 20, 2)};
  // Against an empty table both records are new, and the one update moves the version to 1
  // whatever the number of entries.
  UiEntryTable::Changes changes = table.Update(first);
  EXPECT_EQ(changes.changed.size(), 2u);
  EXPECT_TRUE(changes.removed.empty());
  EXPECT_EQ(Parse(table.Summary())["version"].asInt(), 1);

  EXPECT_TRUE(table.Update(first).empty()) << "nothing changed";
  std::vector<Json::Value> checked = first;
  // Entry aa has no verdict; only its check time moves, from 11 to 99.
  checked[0]["last_status_check_time"] = Json::Int64(99);
  EXPECT_TRUE(table.Update(checked).empty()) << "a check of an entry without a verdict shows nothing new";
  EXPECT_EQ(Parse(table.Summary())["version"].asInt(), 1);

  // Entry bb has a verdict and was captured at 20, so moving its check time from 21 to 99 changes
  // a duration the page shows. The new check time of aa is still in the list and still goes
  // unreported.
  checked[1]["last_status_check_time"] = Json::Int64(99);
  changes = table.Update(checked);
  ASSERT_EQ(changes.changed.size(), 1u) << "the time to the verdict is shown";
  EXPECT_EQ(Parse(changes.changed[0])["hash"].asString(), "bb");

  // Update takes the whole store, not a difference: aa is reported as removed merely because it is
  // left out, and bb, the same as last time, is not reported.
  changes = table.Update({checked[1], Record("cc", "submitted", 30)});
  ASSERT_EQ(changes.changed.size(), 1u);
  EXPECT_EQ(Parse(changes.changed[0])["hash"].asString(), "cc");
  EXPECT_EQ(changes.removed, std::vector<std::string>{"aa"});
  const Json::Value summary = Parse(table.Summary());
  // Three of the five updates changed something; the two silent ones left the version alone.
  EXPECT_EQ(summary["version"].asInt(), 3);
  EXPECT_EQ(summary["total"].asInt(), 2);
  EXPECT_EQ(summary["counts"]["resolved"].asInt(), 1);
  EXPECT_EQ(summary["counts"]["submitted"].asInt(), 1);
  EXPECT_EQ(summary["counts"]["waiting"].asInt(), 0);
}

// Windows of rows: sorted, filtered by state and words, in any case, and
// paged; the count of matching entries and the store's counts with them.
TEST(UiEntryTableTest, PagesAreFilteredSortedAndWindowed) {
  UiEntryTable table;
  // The capture times follow neither the order of insertion nor that of the hashes, so a sort that
  // did nothing would show.
  table.Update({
      Record("a1", "waiting", 100, -1, "Contoso Ltd", "C:\\Users\\me\\invoice.pdf.exe"),
      Record("b2", "resolved", 500, 1, "Fabrikam"),
      Record("c3", "resolved", 300, 2, "Contoso Ltd"),
      Record("d4", "on server", 400),
      Record("e5", "timed out", 200, 0),
  });
  using Sort = UiEntryTable::Sort;
  struct Case {
    std::string what;
    UiEntryTable::Query query;
    std::vector<std::string> hashes;
    // Counted after the filter but before the window: offset 1 and limit 2 give two rows and still
    // 5 matching.
    int matching;
  };
  // The default limit of 100 exceeds the five entries, so only the cases that pass a window are
  // cut.
  auto query = [](Sort sort, bool reversed, std::string state, std::string text, size_t offset = 0,
                  size_t limit = 100) {
    UiEntryTable::Query q;
    q.sort = sort;
    q.reversed = reversed;
    q.state = std::move(state);
    q.text = std::move(text);
    q.offset = offset;
    q.limit = limit;
    return q;
  };
  // Ties fall back to newest first: b2 (500) precedes c3 (300) among the resolved. The verdict
  // order is not numeric: malicious, undetermined, clean, then entries without one, d4 (400)
  // before a1 (100). Words may match in different fields, and all must match: "contoso" finds the
  // signer of c3 and a1, "invoice" only the path of a1.
  const Case cases[] = {
      {"newest first", query(Sort::kCaptured, false, "", ""), {"b2", "d4", "c3", "e5", "a1"}, 5},
      {"oldest first", query(Sort::kCaptured, true, "", ""), {"a1", "e5", "c3", "d4", "b2"}, 5},
      {"by state", query(Sort::kState, false, "", ""), {"a1", "d4", "b2", "c3", "e5"}, 5},
      {"by verdict", query(Sort::kVerdict, false, "", ""), {"c3", "e5", "b2", "d4", "a1"}, 5},
      {"one state", query(Sort::kCaptured, false, "resolved", ""), {"b2", "c3"}, 2},
      {"a word in any case", query(Sort::kCaptured, false, "", "CONTOSO"), {"c3", "a1"}, 2},
      {"every word", query(Sort::kCaptured, false, "", "contoso invoice"), {"a1"}, 1},
      {"a verdict's name", query(Sort::kCaptured, false, "", "malicious"), {"c3"}, 1},
      {"state and word", query(Sort::kCaptured, false, "waiting", "fabrikam"), {}, 0},
      {"a window", query(Sort::kCaptured, false, "", "", 1, 2), {"d4", "c3"}, 5},
      {"past the end", query(Sort::kCaptured, false, "", "", 9, 2), {}, 5},
  };
  for (const Case& c : cases) {
    const Json::Value page = Parse(table.Page(c.query));
    EXPECT_EQ(Hashes(page), c.hashes) << c.what;
    EXPECT_EQ(page["matching"].asInt(), c.matching) << c.what;
    // The total and the counts ignore the filter, so they stay 5 and 2 even where no row matches.
    EXPECT_EQ(page["total"].asInt(), 5) << c.what;
    EXPECT_EQ(page["counts"]["resolved"].asInt(), 2) << c.what;
  }
  EXPECT_EQ(Parse(table.All()).size(), 5u);
}

}  // namespace
}  // namespace pendractl
