// pendra-server's counters for /metrics, in the Prometheus text format:
// requests by kind and status, their latency as a histogram per kind, the
// errors of the store, and gauges the caller reads at each scrape (queue
// depths). Safe from any thread; Observe takes one short lock.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace pendra::server {

// The kind of a request by its path: "result", "submit", "events", "rules",
// "admin", "healthz", "metrics" or "other".
std::string RequestKind(const std::string& path);

class Metrics {
 public:
  // The upper bounds of the latency buckets, in seconds.
  static const std::vector<double>& LatencyBuckets();

  void Observe(const std::string& kind, int http_status, double seconds);
  void StoreError();

  // A gauge's name (without the "pendra_server_" prefix), its help line and
  // its value now.
  struct Gauge {
    std::string name;
    std::string help;
    double value = 0;
  };
  // Every metric, the gauges included.
  std::string Text(const std::vector<Gauge>& gauges) const;

 private:
  struct Latency {
    std::vector<uint64_t> buckets;  // one per bound, not cumulative
    uint64_t count = 0;
    double sum = 0;
  };
  mutable std::mutex mutex_;
  std::map<std::pair<std::string, int>, uint64_t> requests_;
  std::map<std::string, Latency> latency_;
  uint64_t store_errors_ = 0;
};

}  // namespace pendra::server
