/*
 * Pins down the JSON text of an entry in both directions. Most tests build a record through its
 * setters or through ParseJson, then compare the text from ToJson or the fields left in the
 * record. Some compare SerializeAsString of two records, which also catches a field that is
 * present in one and absent in the other. The text exists twice in the code, once from AppendJson
 * and once from ToJsonValue plus the library's writer, and one test holds the two together. The
 * failure tests fix the exact messages and show what a failed read leaves behind.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "framework/pendra/src/pendra/json_text.h"
#include "framework/pendra/src/pendra/pendra_entry.h"
#include "testing/bytes.h"
#include "zel/exceptions/error.h"

namespace zel::pendra {
namespace {

using exceptions::error;

using testing::Bytes;

// The message and code of the error that ParseJson throws, or "" when it
// does not throw.
std::string ParseError(PendraEntry& entry, const std::wstring& json, int32_t* code = nullptr) {
  try {
    entry.ParseJson(json);
  } catch (const error& e) {
    // Written only on a throw, so the caller's starting value survives a successful parse.
    if (code) *code = e.code();
    return e.what();
  }
  return "";
}

// Lets an error from ParseJson escape into the test, so it suits only texts that are expected to
// parse; ParseError is the one for bad input.
std::shared_ptr<PendraEntry> Parsed(const std::wstring& json) {
  auto entry = PendraEntry::CreateEmpty();
  entry->ParseJson(json);
  return entry;
}

// Sets each member that the JSON form carries and leaves out is_enabled, which the form does not
// carry; with it set, the round trip below would no longer compare equal. The values are picked to
// need care: 0xFE is negative as a signed byte, the second path holds a two-byte UTF-8 character,
// the file size does not fit in 32 bits, and the signer contains quotes. A member added to the
// format belongs here too.
std::shared_ptr<PendraEntry> FullEntry() {
  auto entry = PendraEntry::CreateEmpty();
  gpb::PendraEntry& r = entry->record();
  r.set_hash(Bytes({0x01, 0xFE}));
  r.add_file_paths("C:\\a.exe");
  r.add_file_paths("D:\\\xC3\xBC\\b.exe");
  r.set_classification(Malicious);
  r.set_creation_time(1700000000001);
  r.set_expected_end_time(1700000000002);
  r.set_submit_time(1700000000003);
  r.set_last_status_check_time(1700000000004);
  r.set_is_on_server(true);
  r.set_inserted_count(3);
  r.set_file_size(5368709120);
  r.set_signer("Signer \"Q\"");
  r.set_usual_analysis_duration(90999);
  return entry;
}

// AppendJson writes these two lists without asking whether they are set, while the other members
// depend on their has_ check. The line break at the end comes from ToJson, not from AppendJson.
TEST(PendraEntryJsonTest, EmptyEntryWritesTheTwoListsOnly) {
  EXPECT_EQ(PendraEntry::CreateEmpty()->ToJson(), L"{\"file_paths\":[],\"hash\":[]}\n");
}

TEST(PendraEntryJsonTest, FullRecordIsCompactWithMembersInKeyOrder) {
  EXPECT_EQ(FullEntry()->ToJson(),
            L"{\"classification\":2,\"creation_time\":1700000000001,\"expected_end_time\":1700000000002,"
            L"\"file_paths\":[\"C:\\\\a.exe\",\"D:\\\\\\u00fc\\\\b.exe\"],\"file_size\":5368709120,"
            L"\"hash\":[1,-2],\"inserted_count\":3,\"is_on_server\":true,"
            L"\"last_status_check_time\":1700000000004,\"signer\":\"Signer \\\"Q\\\"\","
            L"\"submit_time\":1700000000003,\"usual_analysis_duration\":90999}\n");
}

// Comparing the serialized bytes covers presence as well as values, so a member dropped or added
// by either direction shows up here.
TEST(PendraEntryJsonTest, FullRecordSurvivesTheText) {
  const auto original = FullEntry();
  const auto copy = Parsed(original->ToJson());
  EXPECT_EQ(copy->record().SerializeAsString(), original->record().SerializeAsString());
}

TEST(PendraEntryJsonTest, HashBytesAreWrittenAsSignedBytes) {
  const auto entry = PendraEntry::CreateEmpty();
  entry->record().set_hash(Bytes({0x00, 0x7F, 0x80, 0xFF}));
  EXPECT_EQ(entry->ToJson(), L"{\"file_paths\":[],\"hash\":[0,127,-128,-1]}\n");

  // The usual 32 bytes, and one more or less.
  for (const size_t size : {31, 32, 33}) {
    std::string bytes;
    std::wstring text;
    for (size_t i = 0; i < size; ++i) {
      // Steps through positive and negative bytes: i = 0 gives 100, and i = 1 gives 137, which is
      // -119 as a signed byte.
      const int8_t value = static_cast<int8_t>(i * 37 + 100);
      bytes.push_back(static_cast<char>(value));
      text += (i == 0 ? L"" : L",") + std::to_wstring(value);
    }
    entry->record().set_hash(bytes);
    EXPECT_EQ(entry->ToJson(), L"{\"file_paths\":[],\"hash\":[" + text + L"]}\n") << size;
    // Writing must not change the entry, so a second call gives the same text.
    EXPECT_EQ(entry->ToJson(), entry->ToJson()) << size;
  }
}

// The reader masks each item with 0xFF, so the signed and unsigned spellings of a byte meet: -128
// and 128 both give 0x80. Larger values lose their upper bits without an error: 256 gives 0x00,
// and 2147483647 (0x7FFFFFFF) gives 0xFF. Only values outside 32 bits are refused.
TEST(PendraEntryJsonTest, HashItemsGiveTheirLowEightBits) {
  struct Case {
    const wchar_t* json;
    std::string hash;
  };
  const Case cases[] = {
      {L"{\"hash\":[0,127,-128,-1]}", Bytes({0x00, 0x7F, 0x80, 0xFF})},
      {L"{\"hash\":[0,127,128,255]}", Bytes({0x00, 0x7F, 0x80, 0xFF})},
      {L"{\"hash\":[256]}", Bytes({0x00})},
      {L"{\"hash\":[1.0,1e2,-2147483648,2147483647]}", Bytes({0x01, 0x64, 0x00, 0xFF})},
      {L"{\"hash\":[]}", ""},
  };
  for (const Case& c : cases) {
    const auto entry = Parsed(c.json);
    // An empty array still sets the field, so a hash can be present and empty.
    EXPECT_TRUE(entry->record().has_hash()) << c.json;
    EXPECT_EQ(entry->record().hash(), c.hash) << c.json;
  }
}

// The file size is read as a signed number without a range check, so -5 is stored as it is.
TEST(PendraEntryJsonTest, WholeNumbersMayHaveAFractionOrExponent) {
  const auto entry = Parsed(
      L"{\"creation_time\":2.0,\"submit_time\":1e3,\"inserted_count\":4.0,\"classification\":1E0,"
      L"\"file_size\":-5}");
  EXPECT_EQ(entry->record().creation_time(), 2u);
  EXPECT_EQ(entry->record().submit_time(), 1000u);
  EXPECT_EQ(entry->record().inserted_count(), 4);
  EXPECT_EQ(entry->record().classification(), 1);
  EXPECT_EQ(entry->record().file_size(), -5);
}

// 9007199254740993 is 2^53 + 1, which a double cannot hold; a detour through one would give
// 9007199254740992. The second number is the largest that ReadInt64 accepts, even though the time
// fields are unsigned.
TEST(PendraEntryJsonTest, SixtyFourBitMembersKeepAllBits) {
  const auto entry = Parsed(L"{\"file_size\":9007199254740993,\"last_status_check_time\":9223372036854775807}");
  EXPECT_EQ(entry->record().file_size(), 9007199254740993);
  EXPECT_EQ(entry->record().last_status_check_time(), 9223372036854775807u);
}

TEST(PendraEntryJsonTest, ClassificationIsStoredWithoutRangeCheck) {
  const auto entry = Parsed(L"{\"classification\":7}");
  EXPECT_EQ(entry->GetClassification(), 7);
  EXPECT_EQ(entry->ToJson(), L"{\"classification\":7,\"file_paths\":[],\"hash\":[]}\n");
}

// The reader looks up the names it knows and never walks the object, so unknown members cause no
// error. is_enabled is a field of the record but not one of those names. An empty signer counts as
// present and is therefore written again.
TEST(PendraEntryJsonTest, MissingMembersStayAbsentAndOthersAreIgnored) {
  const auto entry = Parsed(L"{\"other\":[1,2],\"is_enabled\":true,\"signer\":\"\"}");
  EXPECT_FALSE(entry->record().has_hash());
  EXPECT_FALSE(entry->record().has_is_enabled());
  EXPECT_TRUE(entry->record().has_signer());
  EXPECT_EQ(entry->ToJson(), L"{\"file_paths\":[],\"hash\":[],\"signer\":\"\"}\n");
}

TEST(PendraEntryJsonTest, PathsAreAppendedInOrderWithDuplicates) {
  const auto entry = Parsed(L"{\"file_paths\":[\"b\",\"A\",\"b\"]}");
  EXPECT_EQ(entry->GetFilePaths(), (std::vector<std::wstring>{L"b", L"A", L"b"}));
}

TEST(PendraEntryJsonTest, NonAsciiTextRoundTrips) {
  const auto entry = PendraEntry::CreateEmpty();
  entry->AddFilePath("C:\\\xE6\x97\xA5\xE6\x9C\xAC\\\xF0\x9F\x98\x80.exe");
  entry->record().set_signer("\xC3\x9C");
  const auto copy = Parsed(entry->ToJson());
  EXPECT_EQ(copy->GetFilePaths(), entry->GetFilePaths());
  EXPECT_EQ(copy->GetSigner(), L"\u00dc");
}

// The record is written straight from its fields; its text must be what
// the JSON library's compact writer makes of ToJsonValue, whatever the
// strings and numbers hold.
TEST(PendraEntryJsonTest, TextIsTheWritersTextOfTheValue) {
  using std::string_literals::operator""s;
  // Between them these reach the three branches of AppendQuoted: the empty string and "second" are
  // copied as plain text, the one with the NUL goes through a Json::Value, and the others,
  // including the path with its backslashes, go to valueToQuotedString.
  const std::string kStrings[] = {
      "",
      "C:\\plain path\\a.exe",
      "quote \" backslash \\ slash / tab \t newline \n cr \r",
      "\x01\x1F\x7F control and delete",
      "nul \0 inside"s,
      "\xC3\xBC \xE6\x97\xA5 \xF0\x9F\x98\x80",
      "\xFF\xFE not UTF-8 \xC3",
      "\xED\xA0\x80 encoded surrogate",
  };
  for (const std::string& text : kStrings) {
    const auto entry = PendraEntry::CreateEmpty();
    entry->AddFilePath(text);
    entry->AddFilePath("second");
    entry->record().set_signer(text);
    std::string direct;
    entry->AppendJson(&direct);
    // AppendJson ends at the closing brace, while WriteCompactJson adds a line break.
    EXPECT_EQ(direct + "\n", WriteCompactJson(entry->ToJsonValue())) << direct;
  }

  const auto extremes = FullEntry();
  gpb::PendraEntry& r = extremes->record();
  // The s suffix keeps all four bytes; as a plain C string the literal would end at its leading
  // NUL.
  r.set_hash(std::string("\x00\x7F\x80\xFF"s));
  // The ends of the number ranges, where a conversion through a narrower type or one of the other
  // signedness would change the digits.
  r.set_classification(std::numeric_limits<int32_t>::min());
  r.set_inserted_count(std::numeric_limits<int32_t>::max());
  r.set_file_size(std::numeric_limits<int64_t>::min());
  r.set_creation_time(std::numeric_limits<uint64_t>::max());
  r.set_is_on_server(false);
  for (const auto& entry : {PendraEntry::CreateEmpty(), FullEntry(), extremes}) {
    std::string direct;
    entry->AppendJson(&direct);
    EXPECT_EQ(direct + "\n", WriteCompactJson(entry->ToJsonValue()));
  }
}

// Messages are compared to the letter, including the doubled spaces and the name
// is_file_on_server, so a change of wording in the reader needs the same change here. A null
// member is not a missing one: it is found and then fails the type check. The large numbers lie
// one above the limit of their type, such as 2147483648 for 32 bits.
TEST(PendraEntryJsonTest, BadMembersFailWithTheirMessages) {
  constexpr const char* kPrefix = "zel::pendra::PendraEntry::FromJsonValue: ";
  struct Case {
    const wchar_t* json;
    const char* message;  // after kPrefix
  };
  const Case cases[] = {
      {L"[1]", "Json root is not an object."},
      {L"5", "Json root is not an object."},
      {L"{\"hash\":{}}", "hash member is not an array."},
      {L"{\"hash\":null}", "hash member is not an array."},
      {L"{\"hash\":[\"1\"]}", "hash member item is not a number."},
      {L"{\"hash\":[1.5]}", "hash member item is not a number."},
      {L"{\"hash\":[2147483648]}", "hash member item is not a number."},
      {L"{\"hash\":[true]}", "hash member item is not a number."},
      {L"{\"file_paths\":\"a\"}", "file_paths member is not an array."},
      {L"{\"file_paths\":[1]}", "file_paths member item is not a string."},
      {L"{\"classification\":\"1\"}", " classification member is not a number."},
      {L"{\"classification\":2147483648}", " classification member is not a number."},
      {L"{\"is_on_server\":1}", "is_file_on_server  member is not a bool."},
      {L"{\"is_on_server\":null}", "is_file_on_server  member is not a bool."},
      {L"{\"creation_time\":\"5\"}", "creation_time member is not a number."},
      {L"{\"creation_time\":1.5}", "creation_time member is not a number."},
      {L"{\"creation_time\":null}", "creation_time member is not a number."},
      {L"{\"creation_time\":9223372036854775808}", "creation_time member is not a number."},
      {L"{\"submit_time\":true}", "submit_time member is not a number."},
      {L"{\"expected_end_time\":[]}", "expected_end_time member is not a number."},
      {L"{\"usual_analysis_duration\":{}}", "usual_analysis_duration member is not a number."},
      {L"{\"last_status_check_time\":0.5}", "last_status_check_time member is not a number."},
      {L"{\"inserted_count\":2147483648}", "inserted_count member is not a number."},
      {L"{\"inserted_count\":\"1\"}", "inserted_count member is not a number."},
      {L"{\"file_size\":1e30}", "file_size member is not a number."},
      {L"{\"signer\":5}", "signer member is not a string."},
      {L"{\"signer\":null}", "signer member is not a string."},
  };
  for (const Case& c : cases) {
    auto entry = PendraEntry::CreateEmpty();
    // Starts at 0 so that the -1 expected below can only come from the error.
    int32_t code = 0;
    EXPECT_EQ(ParseError(*entry, c.json, &code), std::string(kPrefix) + c.message) << c.json;
    EXPECT_EQ(code, -1) << c.json;
  }
}

// The reader stores each member as soon as it is checked and does not roll back. What survives
// depends on its own order, not on the order in the text: hash, paths and classification come
// before is_on_server, and the times after it.
TEST(PendraEntryJsonTest, MembersBeforeTheBadOneStaySet) {
  const auto entry = PendraEntry::CreateEmpty();
  EXPECT_NE(ParseError(*entry,
                       L"{\"hash\":[1],\"file_paths\":[\"a\",\"b\"],\"classification\":1,"
                       L"\"is_on_server\":\"no\",\"creation_time\":5}"),
            "");
  EXPECT_EQ(entry->record().hash(), "\x01");
  EXPECT_EQ(entry->record().file_paths_size(), 2);
  EXPECT_EQ(entry->record().classification(), 1);
  EXPECT_FALSE(entry->record().has_is_on_server());
  EXPECT_FALSE(entry->record().has_creation_time());
}

// The bytes are gathered in a local string and stored only after the last item, so the good first
// item leaves no trace.
TEST(PendraEntryJsonTest, BadHashItemLeavesTheHashUnset) {
  const auto entry = PendraEntry::CreateEmpty();
  EXPECT_NE(ParseError(*entry, L"{\"hash\":[1,\"x\"]}"), "");
  EXPECT_FALSE(entry->record().has_hash());
}

// These fail in ReadJson, before FromJsonValue runs, and so carry the message of ParseJson without
// a member name.
TEST(PendraEntryJsonTest, TextThatIsNotJsonFails) {
  for (const wchar_t* text : {L"", L"not json", L"{\"hash\":[1,}", L"{'hash':[]}"}) {
    const auto entry = PendraEntry::CreateEmpty();
    int32_t code = 0;
    EXPECT_EQ(ParseError(*entry, text, &code), "zel::pendra::PendraEntry::ParseJson: Invalid json string.")
        << text;
    EXPECT_EQ(code, -1);
  }
}

TEST(PendraEntryJsonTest, ReaderAcceptsCommentsByDefault) {
  const auto entry = Parsed(L"// exported\n{\"inserted_count\":2 /* twice */}");
  EXPECT_EQ(entry->GetInsertedCount(), 2);
}

// FromJsonValue clears the record first, which also drops is_enabled although the text can never
// bring it back.
TEST(PendraEntryJsonTest, ParsingReplacesTheWholeContent) {
  const auto entry = FullEntry();
  entry->record().set_is_enabled(true);
  entry->ParseJson(L"{\"inserted_count\":1}");
  gpb::PendraEntry expected;
  expected.set_inserted_count(1);
  EXPECT_EQ(entry->record().SerializeAsString(), expected.SerializeAsString());
}

TEST(PendraEntryJsonTest, EnabledIsNeitherWrittenNorRead) {
  const auto original = FullEntry();
  original->record().set_is_enabled(true);
  const std::wstring text = original->ToJson();
  EXPECT_EQ(text.find(L"enabled"), std::wstring::npos);

  const auto copy = Parsed(text);
  EXPECT_FALSE(copy->IsEnabled());
  EXPECT_FALSE(copy->record().has_is_enabled());
  // The flag is the one difference between the two records, so it has to go before they are
  // compared.
  original->record().clear_is_enabled();
  EXPECT_EQ(copy->record().SerializeAsString(), original->record().SerializeAsString());
}

}  // namespace
}  // namespace zel::pendra
