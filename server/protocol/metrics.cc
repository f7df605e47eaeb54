/*
 * Counts answered requests and prints them for a Prometheus scrape. Observe files a request under
 * its kind and status and puts its time into one latency bucket; Text later adds the buckets up,
 * as the format wants cumulative ones. One mutex covers the maps and the error counter, so a
 * scrape sees them at one moment; the gauges come from the caller.
 */
#include "server/protocol/metrics.h"

#include <iomanip>
#include <sstream>

namespace pendra::server {
namespace {

bool EndsWith(const std::string& text, const char* tail) {
  const std::string end(tail);
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Text that reads back as the same double, without an exponent for the
// bounds ("10", not "1e+01"), as Prometheus and people read it.
std::string Number(double value) {
  // 15 digits give the short form where it reads back exactly, as "0.1" does; 17 digits are enough
  // for a double to read back unchanged, so the second pass returns without a check.
  for (const int digits : {15, 17}) {
    std::ostringstream text;
    text.imbue(std::locale::classic());
    text << std::setprecision(digits) << value;
    if (digits == 17 || std::stod(text.str()) == value) return text.str();
  }
  return {};
}

}  // namespace

// A fixed set of kinds keeps the label values, and so the maps in Metrics, from growing with the
// paths clients make up. "/tenant/v1/result" is "result"; "/admin/v1/rules" is "admin", since that
// test comes first.
std::string RequestKind(const std::string& path) {
  if (path.compare(0, 7, "/admin/") == 0) return "admin";
  if (path == "/healthz") return "healthz";
  if (path == "/metrics") return "metrics";
  // The endpoint paths may carry a prefix.
  for (const char* kind : {"result", "submit", "events", "rules"}) {
    if (EndsWith(path, (std::string("/v1/") + kind).c_str())) return kind;
  }
  return "other";
}

const std::vector<double>& Metrics::LatencyBuckets() {
  static const std::vector<double> buckets = {0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025, 0.05,
                                              0.1,    0.25,  0.5,    1,     2.5,  5,     10};
  return buckets;
}

void Metrics::Observe(const std::string& kind, int http_status, double seconds) {
  const std::vector<double>& bounds = LatencyBuckets();
  std::lock_guard<std::mutex> lock(mutex_);
  ++requests_[{kind, http_status}];
  Latency& latency = latency_[kind];
  // The first request of a kind makes its buckets, so Text can index them by bound.
  if (latency.buckets.empty()) latency.buckets.assign(bounds.size(), 0);
  // Only the first bound that fits is counted: 0.003 s goes into the 0.005 bucket, and 12 s into
  // none, so it shows in `count` alone, which Text prints as +Inf.
  for (size_t i = 0; i < bounds.size(); ++i) {
    if (seconds <= bounds[i]) {
      ++latency.buckets[i];
      break;
    }
  }
  ++latency.count;
  latency.sum += seconds;
}

void Metrics::StoreError() {
  std::lock_guard<std::mutex> lock(mutex_);
  ++store_errors_;
}

std::string Metrics::Text(const std::vector<Gauge>& gauges) const {
  const std::vector<double>& bounds = LatencyBuckets();
  std::string text;
  std::lock_guard<std::mutex> lock(mutex_);
  text += "# HELP pendra_server_requests_total Requests answered, by kind and HTTP status.\n";
  text += "# TYPE pendra_server_requests_total counter\n";
  for (const auto& [key, count] : requests_) {
    text += "pendra_server_requests_total{kind=\"" + key.first + "\",status=\"" + std::to_string(key.second) +
            "\"} " + std::to_string(count) + "\n";
  }
  text += "# HELP pendra_server_request_seconds Time from a request's arrival to its answer, by kind.\n";
  text += "# TYPE pendra_server_request_seconds histogram\n";
  for (const auto& [kind, latency] : latency_) {
    uint64_t cumulative = 0;
    for (size_t i = 0; i < bounds.size(); ++i) {
      cumulative += latency.buckets[i];
      text += "pendra_server_request_seconds_bucket{kind=\"" + kind + "\",le=\"" + Number(bounds[i]) + "\"} " +
              std::to_string(cumulative) + "\n";
    }
    text += "pendra_server_request_seconds_bucket{kind=\"" + kind + "\",le=\"+Inf\"} " +
            std::to_string(latency.count) + "\n";
    text += "pendra_server_request_seconds_sum{kind=\"" + kind + "\"} " + Number(latency.sum) + "\n";
    text += "pendra_server_request_seconds_count{kind=\"" + kind + "\"} " + std::to_string(latency.count) + "\n";
  }
  text += "# HELP pendra_server_store_errors_total Requests that failed because the store failed.\n";
  text += "# TYPE pendra_server_store_errors_total counter\n";
  text += "pendra_server_store_errors_total " + std::to_string(store_errors_) + "\n";
  for (const Gauge& gauge : gauges) {
    text += "# HELP pendra_server_" + gauge.name + " " + gauge.help + "\n";
    text += "# TYPE pendra_server_" + gauge.name + " gauge\n";
    text += "pendra_server_" + gauge.name + " " + Number(gauge.value) + "\n";
  }
  return text;
}

}  // namespace pendra::server
