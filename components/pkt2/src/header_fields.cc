#include "header_fields.h"

#include <cstring>
#include <stdexcept>

namespace zel::pkt2 {
namespace {

bool IsTokenChar(char c) {
  if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return true;
  return c != '\0' && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

}  // namespace

std::string HeaderLine(const std::string& name, const std::string& value) {
  if (name.empty()) throw std::invalid_argument("zel::pkt2: empty header name");
  for (char c : name) {
    if (!IsTokenChar(c)) throw std::invalid_argument("zel::pkt2: header name is not an HTTP token");
  }
  if (value.find_first_of(std::string("\r\n\0", 3)) != std::string::npos) {
    throw std::invalid_argument("zel::pkt2: header value contains CR, LF or NUL");
  }
  // libcurl drops a header written as "Name:" with nothing after it; the
  // form "Name;" sends it with an empty value.
  if (value.empty()) return name + ";";
  std::string line;
  line.reserve(name.size() + 2 + value.size());
  line.append(name).append(": ").append(value);
  return line;
}

}  // namespace zel::pkt2
