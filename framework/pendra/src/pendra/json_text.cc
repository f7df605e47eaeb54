#include "framework/pendra/src/pendra/json_text.h"

#include <cstring>
#include <new>

#include <json/reader.h>
#include <json/writer.h>

namespace zel::pendra {
namespace {

// The settings never change; each call makes its own writer from them.
const Json::StreamWriterBuilder& CompactBuilder() {
  static const Json::StreamWriterBuilder builder = [] {
    Json::StreamWriterBuilder b;
    b["indentation"] = "";
    b["commentStyle"] = "None";
    b["emitUTF8"] = false;
    return b;
  }();
  return builder;
}

}  // namespace

std::string WriteCompactJson(const Json::Value& value) {
  // The builder's compact form ends without a line break; the classic
  // compact writer's text, which this reproduces, ends with one.
  std::string text = Json::writeString(CompactBuilder(), value);
  text.push_back('\n');
  return text;
}

bool ReadJson(const std::string& text, Json::Value* root) {
  Json::Reader reader;  // Features::all(): the default features
  // Nesting deeper than the reader allows makes it throw rather than fail:
  // to the module that is text it cannot read, like any other.
  try {
    return reader.parse(text.data(), text.data() + text.size(), *root, /*collectComments=*/false);
  } catch (const Json::Exception& e) {
    // So does a string it could not allocate: memory running out, not text
    // it cannot read.
    if (std::strstr(e.what(), "Failed to allocate") != nullptr) throw std::bad_alloc();
    return false;
  }
}

}  // namespace zel::pendra
