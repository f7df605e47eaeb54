// Checks and formatting of the request header lines that the transport adds
// to a transfer. Stateless; safe from any thread.
#pragma once

#include <string>

namespace zel::pkt2 {

// A "Name: value" line for libcurl's header list. Throws
// std::invalid_argument when `name` is not an HTTP token or `value` holds
// CR, LF or NUL, so that no caller can add a header line of its own. The
// texts themselves never appear in the message.
std::string HeaderLine(const std::string& name, const std::string& value);

}  // namespace zel::pkt2
