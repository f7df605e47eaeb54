/*
 * Runs a table of byte strings through JsonString and has JsonCpp read each result back. The text
 * must hold no raw line end, must parse, and must give the expected characters.
 */
#include "pendrad/json_text.h"

#include <gtest/gtest.h>

#include <json/reader.h>

#include <sstream>
#include <string>

namespace pendrad {
namespace {

struct JsonStringCase {
  const char* what;
  std::string bytes;
  std::string parsed;  // what a JSON parser reads back
};

TEST(JsonStringTest, AnyBytesGiveOneLineThatParsesBackWithoutDoubt) {
  // The last two rows give their lengths, because a literal taken as a plain C string would end at
  // a zero byte. The literal is split before the "e" since \x01 would otherwise take it as one
  // more hex digit.
  const JsonStringCase cases[] = {
      {"plain", "/usr/bin/true", "/usr/bin/true"},
      {"UTF-8 kept", "/opt/caf\xc3\xa9/\xe2\x82\xac/\xf0\x9f\x98\x80", "/opt/caf\xc3\xa9/\xe2\x82\xac/\xf0\x9f\x98\x80"},
      {"a Latin-1 byte", "/opt/caf\xe9", "/opt/caf\\xe9"},
      {"a lone continuation byte", "a\x80z", "a\\x80z"},
      {"a sequence cut short", "a\xe2\x82", "a\\xe2\\x82"},
      {"an overlong slash", "a\xc0\xafz", "a\\xc0\\xafz"},
      {"a surrogate", "a\xed\xa0\x80z", "a\\xed\\xa0\\x80z"},
      {"past U+10FFFF", "a\xf4\x90\x80\x80z", "a\\xf4\\x90\\x80\\x80z"},
      {"a backslash is doubled", "a\\xe9", "a\\\\xe9"},
      {"quotes", "say \"hi\"", "say \"hi\""},
      {"line ends and controls", std::string("a\nb\rc\td\x01" "e\x7f", 10), std::string("a\nb\rc\td\x01" "e\x7f", 10)},
      {"a zero byte", std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const JsonStringCase& test : cases) {
    const std::string json = JsonString(test.bytes);
    EXPECT_EQ(json.find('\n'), std::string::npos) << test.what;
    EXPECT_EQ(json.find('\r'), std::string::npos) << test.what;
    Json::CharReaderBuilder builder;
    // A quote left unescaped would end the string early; what follows must not be let pass.
    builder["failIfExtra"] = true;
    Json::Value value;
    std::string error;
    std::istringstream in("[" + json + "]");
    // A text that does not parse ends the whole test, while the other checks let the next case
    // run.
    ASSERT_TRUE(Json::parseFromStream(builder, in, &value, &error)) << test.what << ": " << json << ": " << error;
    EXPECT_EQ(value[0].asString(), test.parsed) << test.what << ": " << json;
  }
}

}  // namespace
}  // namespace pendrad
