#include <charconv>
#include <cstring>

#include <json/writer.h>

#include "framework/pendra/src/pendra/json_text.h"
#include "framework/pendra/src/pendra/pendra_entry.h"
#include "framework/utils/text.h"
#include "zel/exceptions/error.h"

namespace zel::pendra {
namespace {

using exceptions::error;

const Json::Value* Member(const Json::Value& object, const char* key) {
  return object.find(key, key + std::strlen(key));
}

// isInt/isInt64 accept a real only when it is whole and in range, so 1.0
// and 1e3 pass and 1.5 does not.
int32_t ReadInt32(const Json::Value& value, const char* message) {
  if (!value.isInt()) throw error("%s", message);
  return value.asInt();
}

int64_t ReadInt64(const Json::Value& value, const char* message) {
  if (!value.isInt64()) throw error("%s", message);
  return value.asInt64();
}

// Each time member in the order the record is read, with its setter.
struct TimeMember {
  const char* key;
  const char* message;
  void (gpb::PendraEntry::*set)(uint64_t);
};

constexpr TimeMember kTimeMembers[] = {
    {"creation_time", "zel::pendra::PendraEntry::FromJsonValue: creation_time member is not a number.",
     &gpb::PendraEntry::set_creation_time},
    {"submit_time", "zel::pendra::PendraEntry::FromJsonValue: submit_time member is not a number.",
     &gpb::PendraEntry::set_submit_time},
    {"expected_end_time",
     "zel::pendra::PendraEntry::FromJsonValue: expected_end_time member is not a number.",
     &gpb::PendraEntry::set_expected_end_time},
    {"usual_analysis_duration",
     "zel::pendra::PendraEntry::FromJsonValue: usual_analysis_duration member is not a number.",
     &gpb::PendraEntry::set_usual_analysis_duration},
    {"last_status_check_time",
     "zel::pendra::PendraEntry::FromJsonValue: last_status_check_time member is not a number.",
     &gpb::PendraEntry::set_last_status_check_time},
};

constexpr size_t kUsualHashSize = 32;

// A JsonCpp array is an ordered map, so appending a hash byte by byte costs
// one tree insertion per byte. An array of the usual length is copied from
// this one instead (node by node, without comparisons) and its bytes set in
// place; the text is the same.
const Json::Value& UsualHashShape() {
  static const Json::Value shape = [] {
    Json::Value array(Json::arrayValue);
    for (size_t i = 0; i < kUsualHashSize; ++i) array.append(Json::Int(0));
    return array;
  }();
  return shape;
}

// The pieces of the compact writer's text, for AppendJson.
template <typename Number>
void AppendNumber(Number number, std::string* text) {
  char digits[24];
  const std::to_chars_result end = std::to_chars(digits, digits + sizeof digits, number);
  text->append(digits, end.ptr);
}

// Text the writer copies unchanged between its quotes: printable ASCII but
// the quote and the backslash.
bool IsPlainText(const std::string& value) {
  for (const char c : value) {
    if (c < 0x20 || c > 0x7E || c == '"' || c == '\\') return false;
  }
  return true;
}

// Anything else is escaped by the library itself, so the text stays the
// writer's; its C-string form stops at a NUL, which a value of its own
// writes.
void AppendQuoted(const std::string& value, std::string* text) {
  if (IsPlainText(value)) {
    text->push_back('"');
    text->append(value);
    text->push_back('"');
  } else if (value.find('\0') == std::string::npos) {
    text->append(Json::valueToQuotedString(value.c_str()));
  } else {
    std::string quoted = WriteCompactJson(Json::Value(value));
    quoted.pop_back();  // the writer's line break
    text->append(quoted);
  }
}

}  // namespace

// Keys as static strings: the object then keeps the literal instead of a copy
// of each key (the export builds one object per entry).
Json::Value PendraEntry::ToJsonValue() const {
  Json::Value root(Json::objectValue);
  const auto member = [&root](const char* key) -> Json::Value& { return root[Json::StaticString(key)]; };

  const std::string& bytes = record_.hash();
  if (bytes.size() == kUsualHashSize) {
    Json::Value& hash = member("hash") = UsualHashShape();
    auto element = hash.begin();
    for (const char byte : bytes) *element++ = Json::Int(static_cast<int8_t>(byte));
  } else {
    Json::Value& hash = member("hash") = Json::Value(Json::arrayValue);
    for (const char byte : bytes) hash.append(Json::Int(static_cast<int8_t>(byte)));
  }

  Json::Value& paths = member("file_paths") = Json::Value(Json::arrayValue);
  for (const std::string& path : record_.file_paths()) paths.append(path);

  if (record_.has_classification()) member("classification") = Json::Int(record_.classification());
  if (record_.has_is_on_server()) member("is_on_server") = record_.is_on_server();
  if (record_.has_creation_time()) member("creation_time") = Json::UInt64(record_.creation_time());
  if (record_.has_submit_time()) member("submit_time") = Json::UInt64(record_.submit_time());
  if (record_.has_expected_end_time())
    member("expected_end_time") = Json::UInt64(record_.expected_end_time());
  if (record_.has_usual_analysis_duration())
    member("usual_analysis_duration") = Json::UInt64(record_.usual_analysis_duration());
  if (record_.has_last_status_check_time())
    member("last_status_check_time") = Json::UInt64(record_.last_status_check_time());
  if (record_.has_inserted_count()) member("inserted_count") = Json::Int(record_.inserted_count());
  if (record_.has_file_size()) member("file_size") = Json::Int64(record_.file_size());
  if (record_.has_signer()) member("signer") = record_.signer();
  return root;
}

// Members in the writer's order, ascending by key: the ones before
// "file_paths" are followed by a comma, the ones after "hash" preceded by one.
void PendraEntry::AppendJson(std::string* text) const {
  const gpb::PendraEntry& r = record_;
  const auto leading = [text](const char* key, auto value) {
    text->append(key);
    AppendNumber(value, text);
    text->push_back(',');
  };
  const auto trailing = [text](const char* key, auto value) {
    text->push_back(',');
    text->append(key);
    AppendNumber(value, text);
  };
  text->push_back('{');
  if (r.has_classification()) leading("\"classification\":", r.classification());
  if (r.has_creation_time()) leading("\"creation_time\":", r.creation_time());
  if (r.has_expected_end_time()) leading("\"expected_end_time\":", r.expected_end_time());
  text->append("\"file_paths\":[");
  for (int i = 0; i < r.file_paths_size(); ++i) {
    if (i > 0) text->push_back(',');
    AppendQuoted(r.file_paths(i), text);
  }
  text->append("],");
  if (r.has_file_size()) leading("\"file_size\":", r.file_size());
  text->append("\"hash\":[");
  for (size_t i = 0; i < r.hash().size(); ++i) {
    if (i > 0) text->push_back(',');
    AppendNumber(static_cast<int>(static_cast<int8_t>(r.hash()[i])), text);
  }
  text->push_back(']');
  if (r.has_inserted_count()) trailing("\"inserted_count\":", r.inserted_count());
  if (r.has_is_on_server()) text->append(r.is_on_server() ? ",\"is_on_server\":true" : ",\"is_on_server\":false");
  if (r.has_last_status_check_time()) trailing("\"last_status_check_time\":", r.last_status_check_time());
  if (r.has_signer()) {
    text->append(",\"signer\":");
    AppendQuoted(r.signer(), text);
  }
  if (r.has_submit_time()) trailing("\"submit_time\":", r.submit_time());
  if (r.has_usual_analysis_duration()) trailing("\"usual_analysis_duration\":", r.usual_analysis_duration());
  text->push_back('}');
}

void PendraEntry::FromJsonValue(const Json::Value& value) {
  record_.Clear();
  if (!value.isObject())
    throw error("zel::pendra::PendraEntry::FromJsonValue: Json root is not an object.");

  if (const Json::Value* hash = Member(value, "hash")) {
    if (!hash->isArray())
      throw error("zel::pendra::PendraEntry::FromJsonValue: hash member is not an array.");
    std::string bytes;
    bytes.reserve(hash->size());
    for (const Json::Value& item : *hash) {
      const int32_t number =
          ReadInt32(item, "zel::pendra::PendraEntry::FromJsonValue: hash member item is not a number.");
      bytes.push_back(static_cast<char>(static_cast<uint8_t>(number & 0xFF)));
    }
    record_.set_hash(std::move(bytes));
  }

  if (const Json::Value* paths = Member(value, "file_paths")) {
    if (!paths->isArray())
      throw error("zel::pendra::PendraEntry::FromJsonValue: file_paths member is not an array.");
    for (const Json::Value& item : *paths) {
      if (!item.isString())
        throw error("zel::pendra::PendraEntry::FromJsonValue: file_paths member item is not a string.");
      AddFilePath(item.asString());
    }
  }

  if (const Json::Value* classification = Member(value, "classification")) {
    record_.set_classification(ReadInt32(
        *classification, "zel::pendra::PendraEntry::FromJsonValue:  classification member is not a number."));
  }

  if (const Json::Value* on_server = Member(value, "is_on_server")) {
    if (!on_server->isBool())
      throw error("zel::pendra::PendraEntry::FromJsonValue: is_file_on_server  member is not a bool.");
    record_.set_is_on_server(on_server->asBool());
  }

  for (const TimeMember& member : kTimeMembers) {
    if (const Json::Value* time = Member(value, member.key))
      (record_.*member.set)(static_cast<uint64_t>(ReadInt64(*time, member.message)));
  }

  if (const Json::Value* count = Member(value, "inserted_count")) {
    record_.set_inserted_count(
        ReadInt32(*count, "zel::pendra::PendraEntry::FromJsonValue: inserted_count member is not a number."));
  }

  if (const Json::Value* size = Member(value, "file_size")) {
    record_.set_file_size(
        ReadInt64(*size, "zel::pendra::PendraEntry::FromJsonValue: file_size member is not a number."));
  }

  if (const Json::Value* signer = Member(value, "signer")) {
    if (!signer->isString())
      throw error("zel::pendra::PendraEntry::FromJsonValue: signer member is not a string.");
    record_.set_signer(signer->asString());
  }
}

std::wstring PendraEntry::ToJson() const {
  std::string text;
  AppendJson(&text);
  text.push_back('\n');
  return to_wide(text);
}

void PendraEntry::ParseJson(const std::wstring& json) {
  Json::Value root;
  if (!ReadJson(to_narrow(json), &root))
    throw error("zel::pendra::PendraEntry::ParseJson: Invalid json string.");
  FromJsonValue(root);
}

}  // namespace zel::pendra
