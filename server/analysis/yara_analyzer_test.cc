// The YARA analyzer on its own: which files of the folder it compiles, how
// a rule that does not compile is reported, and reloading.
#include <filesystem>

#include <gtest/gtest.h>

#include "server/analysis/analysis_rules_test.h"
#include "server/analysis/yara_analyzer.h"
#include "server/temporary_folder_test.h"
#include "zel/exceptions/error.h"

namespace pendra::server {
namespace {

using testing::TemporaryFolder;

// Returns the message of the exception that making the analyzer throws. When nothing is thrown it
// returns "compiled", which holds none of the fragments the tests search for, so a test that
// expected an error fails and prints that word.
std::string CompileError(const std::string& folder) {
  try {
    YaraAnalyzer analyzer(folder);
  } catch (const zel::exceptions::error& e) {
    return e.what();
  }
  return "compiled";
}

TEST(YaraAnalyzerTest, CompilesTheRuleFilesOfTheFolderAndNothingElse) {
  TemporaryFolder folder;
  testing::WriteYaraRules(folder.path());
  YaraAnalyzer analyzer(folder.path().string());
  EXPECT_EQ(analyzer.rule_count(), 3u);
  const std::vector<AnalysisRecord> found = analyzer.Scan(testing::kYaraMaliciousMark, 1000);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].match, "PendraTestMalicious");
  EXPECT_EQ(found[0].verdict, "malicious");
  EXPECT_EQ(found[0].detail, "verdict = \"malicious\"");
}

// Both rules look for "abc", so one scan of "xxabcxx" yields a record for each: the first rule has
// no meta at all, the second names a word that is no verdict. A failure prints the match to tell
// which rule went wrong.
TEST(YaraAnalyzerTest, ARuleWithoutAKnownVerdictAsksForSuspicious) {
  TemporaryFolder folder;
  testing::WriteTextFile(folder.path() / "plain.yar",
                         "rule NoVerdict { strings: $a = \"abc\" condition: $a }\n"
                         "rule OtherWord { meta: verdict = \"evil\" strings: $a = \"abc\" condition: $a }\n");
  YaraAnalyzer analyzer(folder.path().string());
  const std::vector<AnalysisRecord> found = analyzer.Scan("xxabcxx", 1000);
  ASSERT_EQ(found.size(), 2u);
  for (const AnalysisRecord& record : found) EXPECT_EQ(record.verdict, "suspicious") << record.match;
}

TEST(YaraAnalyzerTest, ARuleThatDoesNotCompileIsNamedByFileAndLine) {
  TemporaryFolder folder;
  testing::WriteYaraRules(folder.path());
  testing::WriteTextFile(folder.path() / "zz-broken.yar", "rule Fine { condition: true }\n\nrule Broken { condition: $missing }\n");
  const std::string error = CompileError(folder.path().string());
  EXPECT_NE(error.find((folder.path() / "zz-broken.yar").string() + ":3: "), std::string::npos) << error;
  EXPECT_NE(error.find("$missing"), std::string::npos) << error;

  const std::string missing = (folder.path() / "no-such-folder").string();
  const std::string listing = CompileError(missing);
  EXPECT_NE(listing.find("Cannot list the YARA rule folder " + missing), std::string::npos) << listing;
}

TEST(YaraAnalyzerTest, AReloadTakesNewRulesAndAFailedOneKeepsTheOld) {
  TemporaryFolder folder;
  testing::WriteTextFile(folder.path() / "a.yar", "rule First { strings: $a = \"first\" condition: $a }\n");
  YaraAnalyzer analyzer(folder.path().string());
  // A scan that matches nothing still returns a record, with the outcome no_match, which is why
  // the first element can be read here.
  EXPECT_EQ(analyzer.Scan("second", 1000)[0].outcome, AnalysisOutcome::no_match);

  testing::WriteTextFile(folder.path() / "b.yar", "rule Second { strings: $a = \"second\" condition: $a }\n");
  analyzer.Reload();
  EXPECT_EQ(analyzer.Scan("second", 1000)[0].match, "Second");

  // After this reload fails, the rules of a.yar and b.yar must still be in force: two rules
  // counted, and a text with both words matched by both.
  testing::WriteTextFile(folder.path() / "c.yar", "rule {\n");
  EXPECT_THROW(analyzer.Reload(), zel::exceptions::error);
  EXPECT_EQ(analyzer.rule_count(), 2u);
  EXPECT_EQ(analyzer.Scan("first second", 1000).size(), 2u);
}

}  // namespace
}  // namespace pendra::server
