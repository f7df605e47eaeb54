/*
 * Maps fault kinds and endpoints to the names used on the control endpoint and back, and decides
 * which pairs go together. One table serves both directions for the kinds, so the two cannot drift
 * apart.
 */
#include "tools/incident-server/fault.h"

#include <array>
#include <utility>

namespace zel::tools {
namespace {

// A new kind needs a row here and a larger array size; without the row its name is "unknown" and
// cannot be parsed.
constexpr std::array<std::pair<FaultKind, std::string_view>, 9> kFaultNames{{
    {FaultKind::none, "none"},
    {FaultKind::delay, "delay"},
    {FaultKind::http500, "http500"},
    {FaultKind::garbage, "garbage"},
    {FaultKind::bad_answer, "bad_answer"},
    {FaultKind::drop, "drop"},
    {FaultKind::status7, "status7"},
    {FaultKind::endless_body, "endless_body"},
    {FaultKind::endless_headers, "endless_headers"},
}};

}  // namespace

std::string_view FaultKindName(FaultKind kind) {
  for (const auto& [k, name] : kFaultNames) {
    if (k == kind) return name;
  }
  return "unknown";
}

const std::vector<std::string_view>& FaultKindNames() {
  // Built once, on first use; the views point at string literals and stay valid.
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> all;
    for (const auto& entry : kFaultNames) all.push_back(entry.second);
    return all;
  }();
  return names;
}

std::optional<FaultKind> FaultKindFromName(std::string_view name) {
  for (const auto& [kind, n] : kFaultNames) {
    if (n == name) return kind;
  }
  return std::nullopt;
}

// The result endpoint takes every kind.
bool FaultAppliesTo(FaultKind kind, Endpoint endpoint) {
  return endpoint == Endpoint::result ||
         (kind != FaultKind::bad_answer && kind != FaultKind::status7);
}

std::string_view EndpointName(Endpoint endpoint) {
  return endpoint == Endpoint::result ? "result" : "submit";
}

// Names must match exactly, case included.
std::optional<Endpoint> EndpointFromName(std::string_view name) {
  if (name == "result") return Endpoint::result;
  if (name == "submit") return Endpoint::submit;
  return std::nullopt;
}

}  // namespace zel::tools
