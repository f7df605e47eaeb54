/*
 * Turns the JSON body of a control request into a ControlCommand, or throws at the first thing
 * that is wrong. ParseControlCommand checks the keys, then passes each value to a small parser
 * that checks type and range; all of them fail through Reject. Nothing is applied here, so a
 * rejected body has no effect on the server.
 */
#include "tools/incident-server/control_command.h"

#include <json/json.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

#include "tools/incident-server/hex.h"
#include "zel/exceptions/error.h"

namespace zel::tools {
namespace {

constexpr int32_t kInvalidParameter = 87;
constexpr char kOperation[] = "zel::tools::ParseControlCommand: ";

// The reason goes in as an argument, not as the format, because it can quote the body and a '%' in
// it must stay plain text.
[[noreturn]] void Reject(const std::string& reason) {
  throw exceptions::error(kInvalidParameter, "%s%s", kOperation, reason.c_str());
}

Json::Value ParseObject(const std::string& body) {
  Json::CharReaderBuilder builder;
  // Strict mode refuses comments, duplicate keys and text after the value.
  Json::CharReaderBuilder::strictMode(&builder.settings_);
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value root;
  std::string problems;
  if (!reader->parse(body.data(), body.data() + body.size(), &root, &problems)) {
    Reject("the body is not JSON: " + problems);
  }
  // An array passes strict parsing as well, and the key lookups that follow need an object.
  if (!root.isObject()) Reject("the body is not a JSON object");
  return root;
}

// The test goes by value: 5 passes, -1 and 2.5 do not.
uint64_t Unsigned(const Json::Value& value, const char* key) {
  if (!value.isUInt64()) Reject(std::string("\"") + key + "\" must be a non-negative integer");
  return value.asUInt64();
}

std::string Hash(const Json::Value& value, const char* key) {
  std::optional<std::string> bytes;
  if (value.isString()) bytes = FromHex(value.asString());
  // Covers a value that is no string, text FromHex refuses, and the empty string, which would
  // decode to no bytes.
  if (!bytes || bytes->empty()) Reject(std::string("\"") + key + "\" must be hexadecimal hash text");
  return *bytes;
}

// An empty Verdict stands for "never". In ControlCommand it sits inside a second optional, whose
// emptiness means that the key was absent.
Verdict ParseVerdict(const Json::Value& value) {
  if (value.isString() && value.asString() == "never") return std::nullopt;
  if (!value.isInt()) Reject("\"verdict\" must be a 32-bit integer or \"never\"");
  return value.asInt();
}

std::chrono::milliseconds ParseAnalysisTime(const Json::Value& value) {
  // A day is far beyond any test or demo, and keeps the conversion exact.
  constexpr double kMaxSeconds = 86400.0;
  // The type test comes first because asDouble throws for a value it cannot convert, such as a
  // string.
  if (!value.isNumeric() || !std::isfinite(value.asDouble()) || value.asDouble() < 0 ||
      value.asDouble() > kMaxSeconds) {
    Reject("\"analysis_seconds\" must be a number from 0 to 86400");
  }
  // Rounds to the nearest millisecond: 0.25 gives 250 and 0.0004 gives 0.
  return std::chrono::milliseconds(std::llround(value.asDouble() * 1000.0));
}

// Needs the endpoint settled beforehand, since some kinds fit only one of them.
Fault ParseFault(const Json::Value& root, Endpoint endpoint) {
  const Json::Value& name = root["fault"];
  std::optional<FaultKind> kind;
  if (name.isString()) kind = FaultKindFromName(name.asString());
  if (!kind) Reject("\"fault\" names no known fault");
  if (!FaultAppliesTo(*kind, endpoint)) {
    Reject("fault \"" + name.asString() + "\" does not apply to the " +
           std::string(EndpointName(endpoint)) + " endpoint");
  }
  Fault fault;
  fault.kind = *kind;
  // Both sides are booleans, so this one test catches "ms" with another fault and "delay" without
  // "ms".
  if (root.isMember("ms") != (*kind == FaultKind::delay)) {
    Reject("\"ms\" goes with the \"delay\" fault, and only with it");
  }
  if (*kind == FaultKind::delay) {
    const uint64_t ms = Unsigned(root["ms"], "ms");
    if (ms > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) Reject("\"ms\" is too large");
    fault.delay = std::chrono::milliseconds(ms);
  }
  if (root.isMember("count")) {
    const uint64_t count = Unsigned(root["count"], "count");
    // Zero is refused because FaultPlan::Arm would arm nothing for it. The upper limit protects
    // the cast below: 4294967296 would become 0.
    if (count == 0 || count > std::numeric_limits<uint32_t>::max()) {
      Reject("\"count\" must be from 1 to 4294967295");
    }
    fault.count = static_cast<uint32_t>(count);
  }
  return fault;
}

}  // namespace

// Has to list each key that ParseControlCommand reads; one left out is refused as unknown before
// its value is looked at.
const std::vector<std::string_view>& ControlCommandKeys() {
  static const std::vector<std::string_view> keys = {"reset", "verdict", "hash", "analysis_seconds",
                                                     "usual_duration_ms", "on_server", "fault", "ms",
                                                     "count", "endpoint"};
  return keys;
}

ControlCommand ParseControlCommand(const std::string& body) {
  const Json::Value root = ParseObject(body);
  // Makes a misspelt key an error instead of a setting silently ignored.
  for (const std::string& key : root.getMemberNames()) {
    const std::vector<std::string_view>& keys = ControlCommandKeys();
    if (std::find(keys.begin(), keys.end(), key) == keys.end()) Reject("unknown key \"" + key + "\"");
  }

  ControlCommand command;
  if (root.isMember("reset")) {
    if (!root["reset"].isBool()) Reject("\"reset\" must be true or false");
    command.reset = root["reset"].asBool();
  }
  if (root.isMember("hash") && !root.isMember("verdict")) Reject("\"hash\" goes with \"verdict\"");
  if (root.isMember("verdict")) command.verdict = ParseVerdict(root["verdict"]);
  if (root.isMember("hash")) command.verdict_hash = Hash(root["hash"], "hash");
  if (root.isMember("analysis_seconds")) {
    command.analysis_time = ParseAnalysisTime(root["analysis_seconds"]);
  }
  if (root.isMember("usual_duration_ms")) {
    command.usual_duration_ms = Unsigned(root["usual_duration_ms"], "usual_duration_ms");
  }
  if (root.isMember("on_server")) command.on_server = Hash(root["on_server"], "on_server");

  const bool has_fault = root.isMember("fault");
  if (!has_fault && (root.isMember("ms") || root.isMember("count") || root.isMember("endpoint"))) {
    Reject("\"ms\", \"count\" and \"endpoint\" go with \"fault\"");
  }
  if (has_fault) {
    // Read before the fault, which is checked against it; without the key the default, result,
    // stays.
    if (root.isMember("endpoint")) {
      std::optional<Endpoint> endpoint;
      if (root["endpoint"].isString()) endpoint = EndpointFromName(root["endpoint"].asString());
      if (!endpoint) Reject("\"endpoint\" must be \"result\" or \"submit\"");
      command.fault_endpoint = *endpoint;
    }
    command.fault = ParseFault(root, command.fault_endpoint);
  }
  return command;
}

}  // namespace zel::tools
