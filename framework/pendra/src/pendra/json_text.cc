#include "framework/pendra/src/pendra/json_text.h"

#include <json/reader.h>
#include <json/writer.h>

#include <ostream>
#include <streambuf>

namespace zel::pendra {
namespace {

// The settings never change; only the writers made from them hold state.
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

// The writer's output goes straight to the end of the caller's text.
class CompactJsonAppender::Target : public std::streambuf {
 public:
  std::ostream& stream() { return stream_; }
  void set_text(std::string* text) { text_ = text; }

 protected:
  int_type overflow(int_type c) override {
    if (!traits_type::eq_int_type(c, traits_type::eof())) text_->push_back(traits_type::to_char_type(c));
    return traits_type::not_eof(c);
  }
  std::streamsize xsputn(const char* data, std::streamsize count) override {
    text_->append(data, static_cast<size_t>(count));
    return count;
  }

 private:
  std::string* text_ = nullptr;
  std::ostream stream_{this};
};

CompactJsonAppender::CompactJsonAppender()
    : target_(std::make_unique<Target>()), writer_(CompactBuilder().newStreamWriter()) {}

CompactJsonAppender::~CompactJsonAppender() = default;

void CompactJsonAppender::Append(const Json::Value& value, std::string* text) {
  target_->set_text(text);
  writer_->write(value, &target_->stream());
}

bool ReadJson(const std::string& text, Json::Value* root) {
  Json::Reader reader;  // Features::all(): the default features
  // Nesting deeper than the reader allows makes it throw rather than fail:
  // to the module that is text it cannot read, like any other.
  try {
    return reader.parse(text.data(), text.data() + text.size(), *root, /*collectComments=*/false);
  } catch (const Json::Exception&) {
    return false;
  }
}

}  // namespace zel::pendra
