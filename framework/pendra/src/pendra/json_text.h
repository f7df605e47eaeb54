// The JSON text forms of the module: the compact writer's text and the
// reader with default features, shared by the entry record and the entry
// list.
//
// The functions are stateless and safe from any thread.
#pragma once

#include <memory>
#include <string>

#include <json/value.h>
#include <json/writer.h>

namespace zel::pendra {

// No spaces or line breaks inside, object members in ascending byte order of
// their keys, non-ASCII characters escaped as \uXXXX, ending with one "\n".
std::string WriteCompactJson(const Json::Value& value);

// Appends values, one after another, in the compact form of
// WriteCompactJson (without its line break) to the end of a text, so that a
// list of records can be written record by record instead of as one tree.
// One object belongs to one thread.
class CompactJsonAppender {
 public:
  CompactJsonAppender();
  ~CompactJsonAppender();
  CompactJsonAppender(const CompactJsonAppender&) = delete;
  CompactJsonAppender& operator=(const CompactJsonAppender&) = delete;

  void Append(const Json::Value& value, std::string* text);

 private:
  class Target;
  std::unique_ptr<Target> target_;
  std::unique_ptr<Json::StreamWriter> writer_;
};

// Parses `text` with the reader's default features, not keeping comments.
// False when the text is not JSON.
bool ReadJson(const std::string& text, Json::Value* root);

}  // namespace zel::pendra
