// Bytes from the machine (a path, a program's name) as a JSON string that
// any parser takes and that keeps to one line. Valid UTF-8 stays as it is;
// control characters, quotes and backslashes are escaped as JSON escapes
// them; a byte that is not UTF-8 becomes the six characters \\xHH (so the
// parsed text reads \xHH), and a backslash of the name is doubled for the
// same reason, so that the parsed text gives the name's bytes back without
// doubt.
#pragma once

#include <string>

namespace pendrad {

// With its quotes.
std::string JsonString(const std::string& bytes);

}  // namespace pendrad
