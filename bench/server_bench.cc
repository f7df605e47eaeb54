// pendra-server's figures, each a ratio against a baseline measured in the
// same run on the same machine, printed as rows of a Markdown table:
//   - result queries per second of one node on SQLite and on PostgreSQL
//     against a minimal HTTP server (the same library, the same threads)
//     that answers the same bytes from memory (goal >= 0.5x);
//   - three PostgreSQL nodes behind HAProxy against one behind it (goal
//     >= 2.5x with 6 cores or more; the row says how many this machine has),
//     and the minimal server behind the same proxy, the most any number of
//     nodes can reach through it;
//   - the 99th percentile latency of result queries sent at 10,000 per
//     second to one SQLite node (open loop: a late answer delays no later
//     request, and each latency counts from the request's planned time);
//   - 1 MiB submissions per second against writing, flushing and renaming
//     the same bytes into a folder as plain files.
//   pendra_server_bench [SECONDS_PER_FIGURE]   (default 2)
// The nodes are pendra-server's own classes in this process, each with its
// store connection; PostgreSQL is a cluster of the run's own.
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "framework/utils/platform/child_process.h"
#include "framework/utils/platform/env.h"
#include "framework/utils/text.h"
#include "generated/incidentservice.pb.h"
#include "generated/submission.pb.h"
#include "generated/vesk.pb.h"
#include "server/protocol/pendra_server.h"
#include "server/protocol/result_answers.h"
#include "server/samples/sample_store.h"
#include "server/sha256_test.h"
#include "server/store/postgres_cluster_test.h"
#include "server/store/postgres_store.h"
#include "server/store/postgres_verdict_feed.h"
#include "server/store/sqlite_store.h"

namespace {

using Clock = std::chrono::steady_clock;
using pendra::server::PendraServer;
using pendra::server::ServerOptions;

constexpr int kClientThreads = 8;
// Behind HAProxy: enough to keep one node busy, so that what three add shows.
constexpr int kProxiedClientThreads = 32;
constexpr int kHashes = 1000;

std::string Hash(int n) { return pendra::server::testing::Sha256Of("bench file " + std::to_string(n)); }

std::string Query(int n) {
  korvo::incidentservice::proto::IncidentRequest query;
  query.set_hash(Hash(n));
  query.set_client_identity("bench-endpoint-" + std::to_string(n % 50));
  korvo::vesk::proto::Request envelope;
  envelope.set_version(korvo::vesk::proto::ENVELOPE_V1);
  envelope.set_body(query.SerializeAsString());
  return envelope.SerializeAsString();
}

std::unique_ptr<httplib::Client> Connect(int port) {
  auto client = std::make_unique<httplib::Client>("127.0.0.1", port);
  client->set_keep_alive(true);
  client->set_tcp_nodelay(true);
  client->set_read_timeout(std::chrono::seconds(10));
  return client;
}

// Closed loop: every thread sends its next query once the last is answered.
double QueriesPerSecond(int port, double seconds, int client_threads = kClientThreads) {
  std::vector<std::string> queries;
  for (int n = 0; n < kHashes; ++n) queries.push_back(Query(n));
  std::atomic<long> answered{0};
  std::atomic<long> failed{0};
  const auto end = Clock::now() + std::chrono::duration<double>(seconds);
  std::vector<std::thread> threads;
  for (int t = 0; t < client_threads; ++t) {
    threads.emplace_back([&, t] {
      auto client = Connect(port);
      for (int n = t; Clock::now() < end; n += client_threads) {
        const httplib::Result result = client->Post("/v1/result", queries[n % kHashes], "application/x-protobuf");
        if (result && result->status == 200) ++answered; else ++failed;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  if (failed) std::fprintf(stderr, "server_bench: %ld queries failed on port %d\n", failed.load(), port);
  return answered / seconds;
}

// Open loop at `rate` queries per second; the 99th percentile in µs.
double P99Micros(int port, double rate, double seconds) {
  std::vector<std::string> queries;
  for (int n = 0; n < kHashes; ++n) queries.push_back(Query(n));
  const int threads_count = 16;
  const auto interval = std::chrono::duration<double>(threads_count / rate);
  // Connected before the clock starts: a burst of 16 connects can overflow
  // the listening socket's short backlog, and a dropped SYN costs a second.
  const auto start = Clock::now() + std::chrono::milliseconds(1500);
  const long per_thread = static_cast<long>(rate * seconds / threads_count);
  std::vector<std::vector<double>> latencies(threads_count);
  std::vector<std::thread> threads;
  for (int t = 0; t < threads_count; ++t) {
    threads.emplace_back([&, t] {
      auto client = Connect(port);
      client->Post("/v1/result", queries[t], "application/x-protobuf");
      const auto offset = std::chrono::duration<double>(interval.count() * t / threads_count);
      for (long k = 0; k < per_thread; ++k) {
        const auto planned =
            start + std::chrono::duration_cast<Clock::duration>(offset + interval * static_cast<double>(k));
        std::this_thread::sleep_until(planned);
        client->Post("/v1/result", queries[(k * threads_count + t) % kHashes], "application/x-protobuf");
        latencies[t].push_back(std::chrono::duration<double, std::micro>(Clock::now() - planned).count());
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::vector<double> all;
  for (const auto& some : latencies) all.insert(all.end(), some.begin(), some.end());
  std::sort(all.begin(), all.end());
  return all.empty() ? 0 : all[static_cast<size_t>(all.size() * 0.99)];
}

// The minimal server: httplib with as many threads, answering the bytes
// pendra-server gives for a file it does not have.
class MemoryServer {
 public:
  MemoryServer() : answer_(pendra::server::NotFoundAnswer(Hash(0), 10000)) {
    server_.new_task_queue = [] { return new httplib::ThreadPool(48); };
    server_.set_tcp_nodelay(true);
    server_.Post("/v1/result", [this](const httplib::Request&, httplib::Response& response) {
      response.set_content(answer_, "application/x-protobuf");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~MemoryServer() {
    server_.stop();
    thread_.join();
  }
  int port() const { return port_; }

 private:
  std::string answer_;
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

ServerOptions Quiet() {
  ServerOptions options;
  options.admin_token = "bench";
  return options;
}

// A PostgreSQL node as pendra-server runs one.
struct PostgresNode {
  explicit PostgresNode(const std::string& database) : store(database), feed(database), server(Options(&feed), store) {
    server.Start();
  }
  static ServerOptions Options(pendra::server::VerdictFeed* feed) {
    ServerOptions options = Quiet();
    options.verdict_feed = feed;
    return options;
  }
  pendra::server::PostgresStore store;
  pendra::server::PostgresVerdictFeed feed;
  PendraServer server;
};

class Haproxy {
 public:
  Haproxy(const std::filesystem::path& folder, const std::string& name, const std::vector<int>& ports)
      : port_(pendra::server::testing::FreeLocalPort()) {
    const std::filesystem::path config = folder / (name + ".cfg");
    std::ofstream out(config);
    out << "global\n  maxconn 4000\n  nbthread " << std::max(1u, std::thread::hardware_concurrency() / 2)
        << "\ndefaults\n  mode http\n  timeout connect 1s\n  timeout client 30s\n  timeout server 30s\n"
           "frontend f\n  bind 127.0.0.1:"
        << port_ << "\n  default_backend b\nbackend b\n  balance roundrobin\n";
    for (size_t i = 0; i < ports.size(); ++i) out << "  server n" << i << " 127.0.0.1:" << ports[i] << "\n";
    out.close();
    process_.Start({"/usr/sbin/haproxy", "-db", "-f", config.string()});
    for (int i = 0; i < 200; ++i) {
      httplib::Client probe("127.0.0.1", port_);
      if (probe.Post("/v1/result", Query(0), "application/x-protobuf")) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  int port() const { return port_; }

 private:
  int port_;
  zel::platform::ChildProcess process_;
};

void Row(const char* operation, double value, const char* unit, const char* baseline, double base, double ratio,
         const std::string& goal, bool met) {
  std::printf("| %s | %.0f %s | %s | %.0f %s | %.2fx | %s | %s |\n", operation, value, unit, baseline, base, unit,
              ratio, goal.c_str(), met ? "yes" : "no");
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::stod(argv[1]) : 2.0;
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("pendra-server-bench-" + std::to_string(std::random_device()()));
  std::filesystem::create_directories(folder);
  const unsigned cores = std::thread::hardware_concurrency();
  std::printf("\n| pendra-server (%u cores) | figure | baseline | baseline figure | ratio | goal | met |\n", cores);
  std::printf("|---|---|---|---|---|---|---|\n");
  {
    MemoryServer memory;
    pendra::server::SqliteStore sqlite((folder / "pendra.db").string());
    PendraServer sqlite_node(Quiet(), sqlite);
    sqlite_node.Start();
    const double base = QueriesPerSecond(memory.port(), seconds);
    const double on_sqlite = QueriesPerSecond(sqlite_node.port(), seconds);
    Row("result queries, one node on SQLite", on_sqlite, "q/s", "minimal server from memory", base,
        on_sqlite / base, ">= 0.5x", on_sqlite / base >= 0.5);

    pendra::server::testing::PostgresCluster cluster;
    if (!cluster.problem().empty()) {
      std::printf("| PostgreSQL rows skipped: %s | | | | | | |\n", cluster.problem().c_str());
    } else {
      const std::string database = cluster.Database("bench");
      {
        PostgresNode one(database);
        const double on_postgres = QueriesPerSecond(one.server.port(), seconds);
        Row("result queries, one node on PostgreSQL", on_postgres, "q/s", "minimal server from memory", base,
            on_postgres / base, ">= 0.5x", on_postgres / base >= 0.5);
      }
      PostgresNode a(database), b(database), c(database);
      const int ports[] = {a.server.port(), b.server.port(), c.server.port()};
      Haproxy single(folder, "one", {ports[0]});
      Haproxy three(folder, "three", {ports[0], ports[1], ports[2]});
      const double through_one = QueriesPerSecond(single.port(), seconds, kProxiedClientThreads);
      const double through_three = QueriesPerSecond(three.port(), seconds, kProxiedClientThreads);
      const std::string goal = cores >= 6 ? ">= 2.5x" : ">= 2.5x with 6 cores; " + std::to_string(cores) + " here";
      Row("result queries, three PostgreSQL nodes behind HAProxy", through_three, "q/s", "one node behind HAProxy",
          through_one, through_three / through_one, goal, cores >= 6 && through_three / through_one >= 2.5);
      // What the proxy and the clients reach with a server that does no
      // work: no number of nodes behind them gets past it.
      Haproxy bound(folder, "bound", {memory.port()});
      const double through_bound = QueriesPerSecond(bound.port(), seconds, kProxiedClientThreads);
      Row("result queries, the minimal server from memory behind HAProxy", through_bound, "q/s",
          "one node behind HAProxy", through_one, through_bound / through_one, "(the bound of the row above)", true);
    }

    const double base_p99 = P99Micros(memory.port(), 10000, seconds);
    const double p99 = P99Micros(sqlite_node.port(), 10000, seconds);
    Row("p99 latency at 10,000 q/s, one node on SQLite", p99, "us", "minimal server from memory", base_p99,
        p99 / base_p99, "(reported)", true);
  }
  {
    // 1 MiB submissions, each of new content, against the same bytes
    // written as plain files.
    constexpr size_t kMiB = 1 << 20;
    constexpr int kCount = 64;
    std::vector<std::string> bodies, contents;
    std::mt19937_64 random(42);
    for (int n = 0; n < kCount; ++n) {
      std::string content(kMiB, '\0');
      for (size_t i = 0; i < content.size(); i += 8) {
        const uint64_t word = random();
        std::memcpy(&content[i], &word, 8);
      }
      korvo::submission::proto::SubmissionRequest request;
      request.set_hash(pendra::server::testing::Sha256Of(content));
      request.set_file_name("bench.exe");
      request.set_file_size(content.size());
      request.set_content(content);
      bodies.push_back(request.SerializeAsString());
      contents.push_back(std::move(content));
    }
    pendra::server::SqliteStore store((folder / "submissions.db").string());
    pendra::server::SampleStore samples((folder / "samples").string(), 2 * kMiB, uint64_t{1} << 32);
    PendraServer node(Quiet(), store, &samples);
    node.Start();
    auto client = Connect(node.port());
    auto begin = Clock::now();
    for (const std::string& body : bodies) client->Post("/v1/submit", body, "application/octet-stream");
    const double submissions = kCount / std::chrono::duration<double>(Clock::now() - begin).count();

    zel::platform::Env* env = zel::platform::Env::Current();
    const std::filesystem::path plain = folder / "plain";
    std::filesystem::create_directories(plain);
    begin = Clock::now();
    for (int n = 0; n < kCount; ++n) {
      const std::wstring temporary = zel::to_wide((plain / ("f" + std::to_string(n) + ".tmp")).string());
      const zel::platform::FileHandle file = env->OpenFile(temporary, zel::platform::kGenericWrite,
                                                           zel::platform::kShareNone, zel::platform::kCreateNew, 0);
      uint32_t done = 0;
      env->WriteFile(file, contents[n].data(), static_cast<uint32_t>(contents[n].size()), &done);
      env->FlushFile(file);
      env->CloseFile(file);
      env->ReplaceFile(temporary, zel::to_wide((plain / ("f" + std::to_string(n))).string()));
      env->FlushFolder(zel::to_wide(plain.string()));
    }
    const double writes = kCount / std::chrono::duration<double>(Clock::now() - begin).count();
    Row("1 MiB submissions, one node on SQLite", submissions, "/s", "write, flush and rename 1 MiB", writes,
        submissions / writes, "(reported)", true);
  }
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  return 0;
}
