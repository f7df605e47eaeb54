// The JSON text forms of the module: the compact writer's text and the
// reader with default features, shared by the entry record and the entry
// list.
//
// The functions are stateless and safe from any thread.
#pragma once

#include <string>

#include <json/value.h>

namespace zel::pendra {

// No spaces or line breaks inside, object members in ascending byte order of
// their keys, non-ASCII characters escaped as \uXXXX, ending with one "\n".
std::string WriteCompactJson(const Json::Value& value);

// Parses `text` with the reader's default features, not keeping comments.
// False when the text is not JSON; throws std::bad_alloc when memory runs
// out while it reads.
bool ReadJson(const std::string& text, Json::Value* root);

}  // namespace zel::pendra
