// A fleet as it is deployed: PostgreSQL of the test's own, three
// pendra-server nodes on it, HAProxy in front (health checks on /healthz),
// and 50 endpoints, each a process that loads the library, capturing and
// submitting files through the proxy. An admin sets verdicts through the
// proxy; one node is killed (SIGKILL) half-way, before the endpoints'
// last files are captured and submitted and most verdicts are set. No acknowledged submission
// or verdict may be lost, and every endpoint must learn every verdict of
// its files through its event stream. Every process is killed by its id
// when the test ends, whatever happens.
#include <gtest/gtest.h>
#include <httplib.h>
#include <json/json.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <functional>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "framework/utils/platform/child_process.h"
#include "framework/utils/platform/environment.h"
#include "framework/utils/platform/run_program.h"
#include "server/protocol/hex_text.h"
#include "server/server_process_test.h"
#include "server/sha256_test.h"
#include "server/store/postgres_cluster_test.h"
#include "server/temporary_folder_test.h"
#include "testing/wait_for.h"

namespace pendra::server {
namespace {

using testing::ServerProcess;
using testing::TemporaryFolder;

constexpr int kNodes = 3;
constexpr int kEndpoints = 50;
// All but the last are submitted before the kill, the last after it.
constexpr int kFilesPerEndpoint = 3;
constexpr char kAdminToken[] = "fleet-admin-token";
constexpr char kFleetToken[] = "fleet-endpoints-token";
constexpr char kHaproxy[] = "/usr/sbin/haproxy";

std::string ReadText(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// HAProxy in the foreground on a configuration the test writes: every node
// checked on /healthz every 200 ms and taken out after two failed checks;
// a request whose connection a node refuses goes to another.
class Proxy {
 public:
  Proxy(const std::filesystem::path& folder, const std::vector<std::string>& nodes)
      : port_(testing::FreeLocalPort()) {
    const std::filesystem::path config = folder / "haproxy.cfg";
    std::ofstream out(config);
    out << "global\n  maxconn 2000\n"
           "defaults\n  mode http\n  timeout connect 1s\n  timeout client 60s\n  timeout server 60s\n"
           "  timeout queue 5s\n  retries 3\n  option redispatch\n"
           "frontend endpoints\n  bind 127.0.0.1:"
        << port_ << "\n  default_backend nodes\n"
                    "backend nodes\n  balance leastconn\n  option httpchk GET /healthz\n"
                    "  default-server check inter 200ms fall 2 rise 1\n";
    for (size_t i = 0; i < nodes.size(); ++i) out << "  server node" << i << " " << nodes[i] << "\n";
    out.close();
    started_ = process_.Start({kHaproxy, "-db", "-f", config.string()});
  }
  bool Ready() {
    return started_ && zel::testing::WaitFor([&] {
             httplib::Client client("127.0.0.1", port_);
             const httplib::Result result = client.Get("/healthz");
             return result && result->status == 200;
           });
  }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  int port() const { return port_; }

 private:
  int port_;
  bool started_ = false;
  zel::platform::ChildProcess process_;
};

class FleetTest : public ::testing::Test {
 protected:
  // What every node is started with beside its data folder and port.
  std::vector<std::string> NodeArguments() const {
    return {"--database", database, "--fleet-token-file", (folder.path() / "fleet-token").string()};
  }
  // Settings of the endpoints beside the server's address (", \"key\":
  // value" pairs), such as a token the nodes ask for.
  std::string EndpointSettings() const {
    return std::string(", \"korvodef://config/Pendra/FleetToken\": \"") + kFleetToken + "\"";
  }

  void SetUp() override {
    if (!std::filesystem::exists(kHaproxy)) GTEST_SKIP() << kHaproxy << " is not installed";
    if (!cluster.problem().empty()) GTEST_SKIP() << cluster.problem();
    database = cluster.Database("fleet");
    std::ofstream(folder.path() / "fleet-token") << kFleetToken << "\n";
    for (int i = 0; i < kNodes; ++i) {
      const std::filesystem::path node_folder = folder.path() / ("node" + std::to_string(i));
      std::filesystem::create_directories(node_folder);
      std::ofstream(node_folder / "token") << kAdminToken << "\n";
      nodes.push_back(std::make_unique<ServerProcess>(PENDRA_SERVER_PATH, node_folder, NodeArguments()));
      ASSERT_TRUE(nodes.back()->Start()) << "node " << i;
      node_addresses.push_back(nodes.back()->address());
    }
    proxy = std::make_unique<Proxy>(folder.path(), node_addresses);
    ASSERT_TRUE(proxy->Ready()) << "HAProxy does not answer on " << proxy->address();
  }

  // An admin request through the proxy, sent again while the answer is no
  // 200: one that reached the killed node gets none.
  Json::Value Admin(const std::string& method, const std::string& path, const std::string& body = "") {
    Json::Value answer;
    zel::testing::WaitFor([&] {
      httplib::Client client("127.0.0.1", proxy->port());
      client.set_bearer_token_auth(kAdminToken);
      client.set_read_timeout(std::chrono::seconds(5));
      const httplib::Result result =
          method == "GET" ? client.Get(path) : client.Post(path, body, "application/json");
      if (!result || result->status != 200) return false;
      std::istringstream text(result->body);
      return Json::parseFromStream(Json::CharReaderBuilder(), text, &answer, nullptr);
    });
    return answer;
  }
  bool SetVerdict(const std::string& hash, const std::string& verdict) {
    const Json::Value answer = Admin("POST", "/admin/v1/verdict",
                                     "{\"hash\":\"" + ToHex(hash) + "\",\"verdict\":\"" + verdict +
                                         "\",\"reason\":\"fleet test\"}");
    return answer.isObject() && answer["verdict"].asString() == verdict;
  }

  static std::string Identity(int endpoint) { return "fleet-endpoint-" + std::to_string(endpoint); }
  static std::string FileOf(int endpoint, int n) {
    return testing::Sha256Of(Identity(endpoint) + "#" + std::to_string(n));
  }
  // A verdict for each file: clean and malicious by turns.
  static std::string VerdictOf(int endpoint, int n) { return (endpoint + n) % 2 ? "malicious" : "clean"; }
  std::filesystem::path StatusOf(int endpoint) const {
    return folder.path() / ("endpoint" + std::to_string(endpoint) + ".status");
  }

  testing::PostgresCluster cluster;
  TemporaryFolder folder;
  std::string database;
  std::vector<std::unique_ptr<ServerProcess>> nodes;
  std::vector<std::string> node_addresses;
  std::unique_ptr<Proxy> proxy;
};

// The fleet's steps, fifty processes each, take far longer on a machine of
// two cores than one wait of the other tests: each is bounded at 90 s.
bool WaitForTheFleet(const std::function<bool()>& done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return done();
}

TEST_F(FleetTest, ANodeKilledMidRunLosesNoSubmissionOrVerdictAndEveryEndpointHearsItsVerdicts) {
  std::vector<zel::platform::ChildProcess> endpoints(kEndpoints);
  for (int e = 0; e < kEndpoints; ++e) {
    ASSERT_TRUE(endpoints[e].Start({FLEET_ENDPOINT_HOST_PATH, Identity(e), proxy->address(),
                                    std::to_string(kFilesPerEndpoint), StatusOf(e).string(), EndpointSettings()}));
  }
  for (int e = 0; e < kEndpoints; ++e) {
    ASSERT_TRUE(WaitForTheFleet([&] { return ReadText(StatusOf(e)).find("ready") != std::string::npos; }))
        << Identity(e) << " did not capture and submit its files";
  }

  // Every submission acknowledged: the store knows each file as submitted.
  std::map<std::string, int64_t> submitted;
  const auto all_submitted = [&](size_t files) {
    return WaitForTheFleet([&] {
      submitted.clear();
      for (const Json::Value& file : Admin("GET", "/admin/v1/files")) {
        if (file["submissions"].asInt64() > 0) submitted[file["hash"].asString()] = file["submissions"].asInt64();
      }
      return submitted.size() == files;
    });
  };
  ASSERT_TRUE(all_submitted(size_t{kEndpoints} * (kFilesPerEndpoint - 1))) << submitted.size() << " files submitted";

  // The first files' verdicts before the kill; the last files submitted
  // after it, and every other verdict set then.
  for (int e = 0; e < kEndpoints; ++e) ASSERT_TRUE(SetVerdict(FileOf(e, 0), VerdictOf(e, 0)));
  nodes[1]->Kill();
  for (int e = 0; e < kEndpoints; ++e) std::ofstream(StatusOf(e).string() + ".go") << "go\n";
  ASSERT_TRUE(all_submitted(size_t{kEndpoints} * kFilesPerEndpoint)) << submitted.size() << " files submitted";
  for (int e = 0; e < kEndpoints; ++e) {
    for (int n = 1; n < kFilesPerEndpoint; ++n) ASSERT_TRUE(SetVerdict(FileOf(e, n), VerdictOf(e, n)));
  }

  const auto done = [&](int e) { return ReadText(StatusOf(e)).find("done") != std::string::npos; };
  WaitForTheFleet([&] {
    for (int e = 0; e < kEndpoints; ++e) {
      if (!done(e)) return false;
    }
    return true;
  });
  int resubscribed = 0;
  for (int e = 0; e < kEndpoints; ++e) {
    SCOPED_TRACE(Identity(e));
    const std::string status = ReadText(StatusOf(e));
    EXPECT_TRUE(done(e)) << status;
    if (status.find("resubscribed") != std::string::npos) ++resubscribed;
    for (int n = 0; n < kFilesPerEndpoint; ++n) {
      const std::string classification = VerdictOf(e, n) == "clean" ? "1" : "2";
      EXPECT_NE(status.find("verdict " + ToHex(FileOf(e, n)) + " " + classification), std::string::npos) << status;
    }
  }
  // The kill cut streams, which were taken up again on the other nodes.
  EXPECT_GT(resubscribed, 0);
  RecordProperty("endpoints_resubscribed", resubscribed);
  for (zel::platform::ChildProcess& endpoint : endpoints) {
    if (HasFailure()) break;  // the destructors kill what still runs
    const zel::platform::ChildExit exit = endpoint.Wait();
    EXPECT_TRUE(exit.exited && exit.code == 0);
  }

  // The store, read through the surviving nodes, holds every submission
  // and every verdict.
  std::map<std::string, std::string> verdicts;
  for (const Json::Value& file : Admin("GET", "/admin/v1/files")) {
    verdicts[file["hash"].asString()] = file["verdict"].asString();
    EXPECT_GE(file["submissions"].asInt64(), submitted[file["hash"].asString()]);
  }
  for (int e = 0; e < kEndpoints; ++e) {
    for (int n = 0; n < kFilesPerEndpoint; ++n) EXPECT_EQ(verdicts[ToHex(FileOf(e, n))], VerdictOf(e, n));
  }
}

// The TLS example of the documentation, used as it is: HAProxy with a
// certificate the test makes terminates TLS and passes the module's
// requests on to the nodes; a client that does not trust the certificate,
// or speaks plain HTTP, gets nothing from the nodes.
TEST_F(FleetTest, TheDocumentedProxyTerminatesTlsInFrontOfTheNodes) {
  const std::filesystem::path key = folder.path() / "proxy.key", certificate = folder.path() / "proxy.crt",
                              pem = folder.path() / "proxy.pem";
  const zel::platform::ProgramResult made = zel::platform::RunProgram(
      {"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key.string(), "-out",
       certificate.string(), "-days", "1", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"});
  ASSERT_EQ(made.exit_code, 0) << made.output;
  std::ofstream(pem) << ReadText(certificate) << ReadText(key);
  const int port = testing::FreeLocalPort();
  zel::platform::SetEnvironmentVariable("PENDRA_PROXY_BIND", "127.0.0.1:" + std::to_string(port));
  zel::platform::SetEnvironmentVariable("PENDRA_PROXY_PEM", pem.string());
  for (int i = 0; i < kNodes; ++i) {
    zel::platform::SetEnvironmentVariable("PENDRA_NODE" + std::to_string(i + 1), node_addresses[i]);
  }
  zel::platform::ChildProcess haproxy;
  ASSERT_TRUE(haproxy.Start({kHaproxy, "-db", "-f", PENDRA_PROXY_EXAMPLE}));

  const auto trusting = [&] {
    auto client = std::make_unique<httplib::SSLClient>("127.0.0.1", port);
    client->set_ca_cert_path(certificate.string().c_str());
    client->enable_server_certificate_verification(true);
    return client;
  };
  ASSERT_TRUE(zel::testing::WaitFor([&] {
    const httplib::Result health = trusting()->Get("/healthz");
    return health && health->status == 200 && health->body == "ok\n";
  }));
  // A request of the module's (a garbage one: its 400 and reason come from
  // a node) and an admin request with its token, both through TLS.
  const httplib::Result query =
      trusting()->Post("/v1/result", {{"X-Pendra-Fleet-Token", kFleetToken}}, "not an envelope", "application/x-protobuf");
  ASSERT_TRUE(query);
  EXPECT_EQ(query->status, 400);
  EXPECT_EQ(query->body, "the body is not a korvo.vesk.proto.Request\n");
  auto admin = trusting();
  admin->set_bearer_token_auth(kAdminToken);
  const httplib::Result files = admin->Get("/admin/v1/files");
  ASSERT_TRUE(files);
  EXPECT_EQ(files->status, 200);

  httplib::SSLClient untrusting("127.0.0.1", port);
  untrusting.enable_server_certificate_verification(true);
  untrusting.set_ca_cert_path((folder.path() / "no-such-ca.pem").string().c_str());
  EXPECT_FALSE(untrusting.Get("/healthz"));
  httplib::Client plain("127.0.0.1", port);
  plain.set_read_timeout(std::chrono::seconds(5));
  const httplib::Result plain_answer = plain.Get("/healthz");
  EXPECT_TRUE(!plain_answer || plain_answer->status != 200);
}

}  // namespace
}  // namespace pendra::server
