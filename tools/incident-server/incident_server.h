// The reference incident server: the analysis back end that the module's
// result queries and the submitter's uploads talk to, run in-process by
// tests and as the incident-server program by scripts and the demo.
//
//   POST .../v1/result  a korvo.vesk.proto.Request around an IncidentRequest;
//                       answers status 1 (not known) or status 0 (on the
//                       server, classified once the analysis time passed)
//   POST .../v1/submit  a korvo.submission.proto.SubmissionRequest; "accepted"
//   POST /control       JSON changes of policy and faults (control_command.h)
//   GET  /state         JSON of what the server knows
// Malformed requests get HTTP 400. The result and submit paths may carry a
// prefix ("/tenant/v1/result"), so that clients can be checked for the
// target they build; the paths used are recorded per hash.
//
// Analysis timing runs on the steady clock of this process. Everything the
// server knows is kept in memory and outlives Stop and Start.
//
// Threads: Start, Stop and destruction from one controlling thread; all
// other members from any thread, also while requests are being served.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "tools/incident-server/fault.h"
#include "tools/incident-server/fault_plan.h"
#include "tools/incident-server/hash_book.h"
#include "tools/incident-server/verdict_policy.h"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace zel::tools {

struct ControlCommand;

struct IncidentServerOptions {
  std::string host = "127.0.0.1";
  uint16_t port = 0;  // 0: any free port
  std::chrono::milliseconds analysis_time{10000};
  uint64_t usual_duration_ms = 10000;  // announced in every answer
  Verdict verdict = 1;                 // for all files
  // Receives one line per request; empty: quiet.
  std::function<void(const std::string& line)> log;
};

class IncidentServer {
 public:
  explicit IncidentServer(IncidentServerOptions options);
  ~IncidentServer();  // stops

  IncidentServer(const IncidentServer&) = delete;
  IncidentServer& operator=(const IncidentServer&) = delete;

  // Binds and serves from a thread of its own; connections are accepted
  // once it returns. After a Stop it binds the port it had before. Throws
  // zel::exceptions::error when the address cannot be listened on, with
  // the Windows code of the reason (platform/try_listen.h: 10048 the port
  // is taken, 10049 not this machine's address, 11001 no such host, ...)
  // and its system text: "Cannot listen on host:port: reason".
  void Start();
  // Ends waits of delay faults, closes the listening socket and waits for
  // the requests in progress. Idempotent.
  void Stop();

  uint16_t port() const { return port_; }
  // "host:port", the value of the incidence server setting for clients.
  std::string address() const;

  void SetVerdict(Verdict verdict);
  void SetVerdictFor(const std::string& hash, Verdict verdict);
  void SetAnalysisTime(std::chrono::milliseconds analysis_time);
  void SetUsualDuration(uint64_t usual_duration_ms);
  // Replaces the fault armed for `endpoint`. Throws zel::exceptions::error
  // (87) for a fault that does not apply to it.
  void InjectFault(const Fault& fault, Endpoint endpoint = Endpoint::result);
  // Puts a file on the server as a submission would, without counting one.
  void MarkOnServer(const std::string& hash);
  // Forgets all hashes and faults and restores the policy of the options.
  void Reset();

  // A copy of what the server knows about `hash` (raw bytes).
  std::optional<HashRecord> Lookup(const std::string& hash) const;
  // What GET /state answers.
  std::string StateJson() const;

 private:
  void HandleResult(const httplib::Request& request, httplib::Response& response);
  void HandleSubmit(const httplib::Request& request, httplib::Response& response);
  void HandleControl(const httplib::Request& request, httplib::Response& response);
  void Apply(const ControlCommand& command);
  struct Answer {
    std::string body;
    std::string summary;  // for the log line
  };
  // The answer to a result query once no fault stands in its way; under
  // the lock.
  Answer ResultAnswer(const std::string& hash) const;
  // The classification a record has now: nullopt while it is not on the
  // server or still analysed, or under "never". Under the lock.
  Verdict ClassificationOf(const std::string& hash, const HashRecord& record) const;
  void ResetLocked();
  // Waits `delay` or until Stop.
  void Wait(std::chrono::milliseconds delay);
  void Log(const httplib::Request& request, int http_status, const std::string& detail) const;

  const IncidentServerOptions options_;

  mutable std::mutex mutex_;  // guards what follows up to the server
  VerdictPolicy policy_;
  std::chrono::milliseconds analysis_time_;
  uint64_t usual_duration_ms_;
  FaultPlan result_faults_;
  FaultPlan submit_faults_;
  HashBook book_;

  std::mutex stop_mutex_;
  std::condition_variable stop_signal_;
  bool stopping_ = false;

  std::unique_ptr<httplib::Server> server_;
  std::thread listener_;
  std::atomic<bool> listener_done_{false};
  std::atomic<bool> warming_up_{false};  // see connection_queue.h
  std::atomic<uint16_t> port_;
};

}  // namespace zel::tools
