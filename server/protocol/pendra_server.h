// pendra-server's HTTP front: the module's result query, the submitter's
// uploads, the admin API and the health check, over one Store.
//
//   POST .../v1/result      a korvo.vesk.proto.Request around an
//                           IncidentRequest; the answer the module decodes
//                           (result_answers.h); the query is recorded as a
//                           sighting of the hash by the client identity
//   POST .../v1/submit      a korvo.submission.proto.SubmissionRequest;
//                           "accepted" once it is stored, with its content
//                           as the file's sample unless the file has a
//                           verdict or a sample already: 413 for a sample
//                           over the cap, 400 for one whose SHA-256 is not
//                           the hash, 507 while the samples fill the quota
//   GET  .../v1/events?identity=ID
//                           server-sent events for that client identity: one
//                           "verdict" event ({"hash": HEX, "verdict": NAME})
//                           whenever a file it queried gets a new verdict,
//                           "overflow" when events were dropped for a stream
//                           that did not read them (ask again for all), and a
//                           comment line as heartbeat; 503 when the streams
//                           are all taken
//   GET  .../v1/rules?identity=ID&cursor=N
//                           the list changes after N, at most a page of
//                           them, and the cursor to ask with next; asking
//                           with a cursor confirms that the endpoint applied
//                           every change up to it. 409 for a cursor beyond
//                           the newest change (the endpoint's lists came
//                           from another database): the endpoint asks again
//                           from 0 and keeps what it holds meanwhile
//   POST /admin/v1/verdict  JSON {"hash": HEX, "verdict": "clean" |
//                           "malicious" | "undetermined", "reason": TEXT}
//   GET  /admin/v1/files    JSON of the known files
//   POST /admin/v1/lists    JSON {"hash": HEX, "list": "allow" | "deny" |
//                           "none", "reason": TEXT}: puts the file on a list
//                           (off the other) or, with "none", off both
//   GET  /admin/v1/lists    JSON {"allow": [...], "deny": [...]}
//   GET  /admin/v1/endpoints
//                           JSON of the endpoints: enrolled, last seen,
//                           revoked, the list cursor they confirmed
//   GET  /admin/v1/endpoint?identity=ID
//                           one endpoint with the verdicts it was told
//   POST /admin/v1/endpoint JSON {"identity": ID, "revoked": BOOL, "reason":
//                           TEXT}: revokes (reason required) or restores
//   GET  /metrics           the Prometheus text of metrics.h, with the
//                           admin token
//   GET  /admin/v1/analyses?hash=HEX
//                           JSON of what the analyzers found in the file,
//                           its verdict and its history
//   POST /admin/v1/lists/import?list=allow|deny&reason=TEXT
//                           a hash list file as the body (hash_lists.h)
//   POST /admin/v1/analyzers/reload
//                           compiles and loads the analyzers' rules again
//   GET  /healthz           "ok" while the store answers
//   /console/...            the analyst's console (console/console.h), when
//                           ServerOptions::console is set
// With a fleet token set, the endpoint paths (result, submit, events,
// rules) answer 401 unless the request carries it in kFleetTokenHeader, and
// 403 for an identity an admin revoked; an identity is enrolled at its
// first contact with the token. The result query's identity is its
// client_identity, the submission's the X-Client-Identity header (none:
// only the token is checked), the others' the "identity" parameter.
// The result and submit paths may carry a prefix ("/tenant/v1/result") as
// the module's and the submitter's settings allow. Malformed requests get
// HTTP 400 with the reason as text, bodies over the cap 413; the admin API
// answers 401 without the admin token and 403 when none is configured.
//
// Threads: Start, Stop and destruction from one controlling thread;
// requests are served on the server's own workers.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "server/console/console.h"
#include "server/protocol/metrics.h"
#include "server/protocol/worker_pool.h"
#include "server/push/event_hub.h"
#include "server/push/verdict_feed.h"
#include "server/samples/sample_store.h"
#include "server/store/sighting_coalescer.h"
#include "server/store/store.h"

namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

namespace pendra::http {
class DeadlineHttpServer;
}  // namespace pendra::http

namespace pendra::server {

inline constexpr char kFleetTokenHeader[] = "X-Pendra-Fleet-Token";

struct ServerOptions {
  std::string host = "127.0.0.1";
  uint16_t port = 0;  // 0: any free port
  // Announced in every answer: how long an analysis usually takes.
  uint64_t usual_duration_ms = 10000;
  // Empty: the admin API is closed.
  std::string admin_token;
  // Empty: endpoints are not asked for one (the program always sets one).
  std::string fleet_token;
  // The most list changes one answer of /v1/rules carries.
  size_t rules_page_size = 1000;
  // Requests with larger bodies are refused with 413 before they are read.
  size_t max_request_bytes = 64u << 20;
  // Event streams held open at once; each holds a worker thread.
  size_t max_event_streams = 32;
  // A stream without events gets a comment this often, so that a client
  // that went away is noticed.
  long heartbeat_ms = 15000;
  // Nodes sharing a database: every node's verdict changes, each told to
  // this node's streams when the feed hears it (and only then). Null: one
  // node, whose admin API tells its own streams. Started and stopped with
  // the server; not owned.
  VerdictFeed* verdict_feed = nullptr;
  // Milliseconds since 1970; the system clock unless a test sets one.
  std::function<uint64_t()> now_ms;
  // Receives one JSON object per request, as one line; empty: quiet.
  std::function<void(const std::string& line)> log;
  // Serves the analyst's console under /console.
  bool console = false;
  console::ConsoleOptions console_options;
  // Called once a submission of a file without a verdict is stored (its
  // sample, if it carried one, already in the sample store): the hand-off
  // to the analyzers. Empty: nothing analyses.
  std::function<void(const std::string& hash)> on_received;
  // The admin API's POST /admin/v1/analyzers/reload: empty when the rules
  // were reloaded, otherwise why not. Empty function: 404.
  std::function<std::string()> reload_rules;
};

class PendraServer {
 public:
  // Without `samples` no content is kept (nor checked).
  PendraServer(ServerOptions options, Store& store, SampleStore* samples = nullptr);
  ~PendraServer();  // stops

  PendraServer(const PendraServer&) = delete;
  PendraServer& operator=(const PendraServer&) = delete;

  // Binds and serves from a thread of its own. Throws
  // zel::exceptions::error "Cannot listen on host:port: reason".
  void Start();
  // Closes the listening socket and waits for the requests in progress.
  // Idempotent.
  void Stop();

  // An automatic verdict: set unless the file has one, and then told to
  // the endpoints that asked about the file, as an admin's is. Safe from
  // any thread while the server runs.
  bool ApplyAutomaticVerdict(const std::string& hash, Verdict verdict, const std::string& by,
                             const std::string& reason);

  uint16_t port() const { return port_; }
  // "host:port", the value of the module's and the submitter's server
  // settings.
  std::string address() const;

 private:
  void HandleResult(const httplib::Request& request, httplib::Response& response);
  void HandleSubmit(const httplib::Request& request, httplib::Response& response);
  void HandleEvents(const httplib::Request& request, httplib::Response& response);
  void HandleSetVerdict(const httplib::Request& request, httplib::Response& response);
  void HandleSetList(const httplib::Request& request, httplib::Response& response);
  void HandleGetLists(const httplib::Request& request, httplib::Response& response);
  void HandleListFiles(const httplib::Request& request, httplib::Response& response);
  // Sets the verdict with who and why, and tells every endpoint that asked
  // about the file at once; true when it changed.
  bool ApplyVerdict(const std::string& hash, Verdict verdict, const std::string& by, const std::string& reason);
  void HandleMetrics(const httplib::Request& request, httplib::Response& response);
  void HandleRules(const httplib::Request& request, httplib::Response& response);
  void HandleListEndpoints(const httplib::Request& request, httplib::Response& response);
  void HandleGetEndpoint(const httplib::Request& request, httplib::Response& response);
  void HandleSetEndpoint(const httplib::Request& request, httplib::Response& response);
  // False (and the answer sent) unless the request carries the fleet token
  // and `identity` (when not empty) is not revoked; enrolls a new identity.
  bool AdmitEndpoint(const httplib::Request& request, httplib::Response& response, const std::string& identity);
  // The identity part of AdmitEndpoint alone.
  bool AdmitIdentity(const httplib::Request& request, httplib::Response& response, const std::string& identity);
  void HandleAnalyses(const httplib::Request& request, httplib::Response& response);
  void HandleImportList(const httplib::Request& request, httplib::Response& response);
  void HandleReloadRules(const httplib::Request& request, httplib::Response& response);
  // After a verdict changed here: tells the endpoints that asked about
  // `hash`, unless a verdict feed brings every change to every node.
  void NotifyVerdict(const std::string& hash);
  // Tells the streams of every endpoint that sighted the file its verdict.
  void TellVerdictChange(const std::string& hash);
  // False (and the answer sent) unless the request carries the admin token.
  bool Authorised(const httplib::Request& request, httplib::Response& response);
  void Refuse(const httplib::Request& request, httplib::Response& response, int http_status,
              const std::string& reason);
  void Log(const httplib::Request& request, int http_status, const std::string& detail) const;
  uint64_t Now() const;

  const ServerOptions options_;
  Store& store_;
  SampleStore* const samples_;
  std::unique_ptr<EventHub> events_;  // one per Start
  std::unique_ptr<console::Console> console_;
  std::unique_ptr<http::DeadlineHttpServer> server_;
  std::thread listener_;
  std::atomic<bool> listener_done_{false};
  std::atomic<bool> warming_up_{false};  // see worker_pool.h
  std::atomic<std::thread::id> accepting_thread_{};
  std::atomic<uint16_t> port_;
  Metrics metrics_;
  SightingCoalescer sightings_;
  WorkerGauges worker_gauges_;
  size_t worker_threads_ = 0;
};

}  // namespace pendra::server
