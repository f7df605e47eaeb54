// Byte strings spelled as numbers, as the tests write wire messages and file
// contents.
#pragma once

#include <initializer_list>
#include <string>

namespace zel::testing {

inline std::string Bytes(std::initializer_list<int> bytes) {
  std::string result;
  result.reserve(bytes.size());
  for (int b : bytes) result.push_back(static_cast<char>(b));
  return result;
}

}  // namespace zel::testing
