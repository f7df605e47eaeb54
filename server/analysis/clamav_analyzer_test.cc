// The ClamAV analyzer on its own, with signature files the test writes.
#include "server/analysis/clamav_analyzer.h"

#include <openssl/evp.h>

#include <gtest/gtest.h>

#include "server/analysis/analysis_rules_test.h"
#include "server/temporary_folder_test.h"
#include "zel/exceptions/error.h"

namespace pendra::server {
namespace {

using testing::TemporaryFolder;

// The MD5 in the form a *.hdb line needs: EVP_Digest sets `size` to 16, which gives 32 hexadecimal
// digits.
std::string Md5Hex(const std::string& content) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(content.data(), content.size(), digest, &size, EVP_md5(), nullptr);
  return testing::Hex(std::string(reinterpret_cast<const char*>(digest), size));
}

TEST(ClamavAnalyzerTest, SignaturesByContentAndByHashAndClamAVsOwnLimitsNeverAnswerClean) {
  TemporaryFolder folder;
  testing::WriteClamavSignatures(folder.path() / "db");
  const std::string known_file = "a whole file known by its MD5";
  // The fields are MD5, size in bytes and name. A file matches only when hash and size both agree,
  // so the size is taken from the content itself.
  testing::WriteTextFile(folder.path() / "db" / "pendra-test.hdb",
                         Md5Hex(known_file) + ":" + std::to_string(known_file.size()) + ":Pendra.Test.Known\n");
  ClamavLimits limits;
  // Both limits are 65536 bytes. The last case below has 131072 bytes before its mark, so it is
  // over the limit and must come back as failed, without a match.
  limits.max_file_bytes = 64 << 10;
  limits.max_scan_bytes = 64 << 10;
  ClamavAnalyzer analyzer((folder.path() / "db").string(), folder.path().string(), limits);
  // One body signature from WriteClamavSignatures and the one hash line above.
  EXPECT_EQ(analyzer.signature_count(), 2u);

  struct Case {
    const char* name;
    std::string content;
    AnalysisOutcome outcome;
    std::string match;
    std::string verdict;
  };
  // ClamAV itself adds ".UNOFFICIAL" to names from databases it has not signed, so the expected
  // names are longer than those written to the files.
  const Case cases[] = {
      {"a body signature", std::string(1000, 'a') + testing::kClamavMark, AnalysisOutcome::match,
       "Pendra.Test.Mark.UNOFFICIAL", "malicious"},
      {"a hash signature", known_file, AnalysisOutcome::match, "Pendra.Test.Known.UNOFFICIAL", "malicious"},
      {"nothing", "an ordinary file", AnalysisOutcome::no_match, "", ""},
      {"over ClamAV's file size limit", std::string(128 << 10, 'b') + testing::kClamavMark, AnalysisOutcome::failed,
       "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The 1000 has no effect: the time limit that counts is the engine's, from `limits`.
    const std::vector<AnalysisRecord> found = analyzer.Scan(c.content, 1000);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].analyzer, "clamav");
    EXPECT_EQ(found[0].outcome, c.outcome) << found[0].detail;
    EXPECT_EQ(found[0].match, c.match);
    EXPECT_EQ(found[0].verdict, c.verdict);
    if (c.outcome == AnalysisOutcome::failed) {
      EXPECT_NE(found[0].detail.find("limit"), std::string::npos) << found[0].detail;
    }
  }
}

TEST(ClamavAnalyzerTest, AFolderWithoutDatabasesIsNamed) {
  TemporaryFolder folder;
  const std::string missing = (folder.path() / "no-such-folder").string();
  try {
    ClamavAnalyzer analyzer(missing, folder.path().string());
    FAIL() << "loaded " << missing;
  } catch (const zel::exceptions::error& e) {
    // The closing ": " checks that a reason follows the folder's name.
    EXPECT_NE(std::string(e.what()).find("Cannot load the ClamAV databases of " + missing + ": "), std::string::npos)
        << e.what();
  }
}

}  // namespace
}  // namespace pendra::server
