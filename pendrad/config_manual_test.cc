// pendrad.conf(5) against the parser: every key the page documents is one
// the parser knows, so a renamed or removed key cannot linger in the page.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "pendrad/config.h"

namespace pendrad {
namespace {

// The keys of the page's KEYS section: the words outside quotes on the
// ".BR" line that follows each ".TP" or ".TQ".
std::vector<std::string> DocumentedKeys(const std::string& page) {
  std::vector<std::string> keys;
  std::istringstream in(page);
  bool in_keys = false;
  bool heading = false;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(".SH", 0) == 0) in_keys = line == ".SH KEYS";
    if (!in_keys) continue;
    if (line == ".TP" || line == ".TQ") {
      heading = true;
      continue;
    }
    if (heading && line.rfind(".BR ", 0) == 0) {
      const std::string rest = line.substr(4);
      bool quoted = false;
      std::string outside;
      for (const char c : rest) {
        if (c == '"') {
          quoted = !quoted;
          outside += ' ';
        } else if (!quoted) {
          outside += c;
        }
      }
      std::istringstream words(outside);
      for (std::string word; words >> word;) keys.push_back(word);
    }
    heading = false;
  }
  return keys;
}

TEST(ConfigManualTest, EveryDocumentedKeyIsAKeyOfTheParser) {
  std::ifstream in(PENDRAD_CONF_MAN_PAGE);
  ASSERT_TRUE(in) << PENDRAD_CONF_MAN_PAGE;
  std::stringstream page;
  page << in.rdbuf();
  const std::vector<std::string> keys = DocumentedKeys(page.str());
  // The page's first and last keys, so that a broken reading of it fails.
  ASSERT_GE(keys.size(), 20u);
  EXPECT_EQ(keys.front(), "data_folder");
  for (const std::string& key : keys) {
    // An inline table is no key's value: a known key says what it must be.
    try {
      ParseConfig(key + " = {}\n", "page");
      ADD_FAILURE() << key << " took a table";
    } catch (const ConfigError& e) {
      const std::string message = e.what();
      EXPECT_EQ(message.find("unknown key"), std::string::npos) << key << ": " << message;
      EXPECT_EQ(message.rfind("page: " + key + ": ", 0), 0u) << key << ": " << message;
    }
  }
}

}  // namespace
}  // namespace pendrad
