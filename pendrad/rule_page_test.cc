// What pendrad takes from a page of the back end's list changes, and the
// pages it refuses whole.
#include <gtest/gtest.h>

#include <string>

#include "pendrad/rule_sync.h"

namespace pendrad {
namespace {

// 64 hex digits make 32 bytes, each pair "aa" being 0xAA.
const std::string kHex(64, 'a');

// The table checks only whether a page is taken and the exact reason when it is not; the page
// after it checks the parsed fields.
TEST(RulePageTest, APageIsTakenWholeOrRefusedWithTheReason) {
  const struct {
    const char* name;
    std::string body;
    const char* error;  // nullptr: taken
  } cases[] = {
      {"a page", "{\"cursor\": 3, \"newest\": 9, \"more\": true, \"changes\": [{\"seq\": 3, \"hash\": \"" + kHex +
                     "\", \"list\": \"deny\", \"reason\": \"r\", \"time_ms\": 1}]}",
       nullptr},
      {"no changes", "{\"cursor\": 0, \"more\": false, \"changes\": []}", nullptr},
      {"not JSON", "<html>", "not a JSON object"},
      {"an array", "[]", "not a JSON object"},
      {"no cursor", "{\"changes\": []}", "\"cursor\" is not a number of changes"},
      {"a negative cursor", "{\"cursor\": -1, \"changes\": []}", "\"cursor\" is not a number of changes"},
      {"a cursor in text", "{\"cursor\": \"3\", \"changes\": []}", "\"cursor\" is not a number of changes"},
      {"no changes array", "{\"cursor\": 3}", "\"changes\" is not an array"},
      {"a short hash", "{\"cursor\": 3, \"changes\": [{\"hash\": \"abcd\", \"list\": \"deny\"}]}",
       "change 0 has no SHA-256"},
      {"an unknown list",
       "{\"cursor\": 3, \"changes\": [{\"hash\": \"" + kHex + "\", \"list\": \"allow\"}, {\"hash\": \"" + kHex +
           "\", \"list\": \"grey\"}]}",
       "change 1 names no list (allow, deny or none)"},
  };
  // The expectations inside the loop do not abort, so one failing case still lets the others run,
  // and the trace names the case that failed.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    const std::optional<RulePage> page = ParseRulePage(c.body, &error);
    if (!c.error) {
      EXPECT_TRUE(page) << error;
      continue;
    }
    EXPECT_FALSE(page);
    // The index in a reason counts from 0: in "an unknown list" the first change is good, the
    // second is refused as change 1, and the good one does not save the page.
    EXPECT_EQ(error, c.error);
  }
  std::string error;
  const std::optional<RulePage> page = ParseRulePage(
      "{\"cursor\": 12, \"more\": true, \"changes\": [{\"hash\": \"" + kHex + "\", \"list\": \"none\"}]}", &error);
  // Must be an ASSERT, since the lines below dereference page; the size check does the same for
  // changes[0].
  ASSERT_TRUE(page) << error;
  EXPECT_EQ(page->cursor, 12u);
  EXPECT_TRUE(page->more);
  ASSERT_EQ(page->changes.size(), 1u);
  EXPECT_EQ(page->changes[0].list, RuleList::none);
  EXPECT_EQ(page->changes[0].hash, Sha256(32, 0xAA));
}

}  // namespace
}  // namespace pendrad
