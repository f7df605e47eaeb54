/*
 * Runs an HTTP server that plays the back end for clients under test. Start binds the port, runs
 * the accept loop on its own thread and warms up the request path; Stop ends all that. Result and
 * submit requests are checked first, then take the fault armed for their endpoint, wait if it is a
 * delay, and get either the fault's answer or one built from the hash book and the verdict policy.
 * Handlers run on several threads, so that state is guarded by mutex_; stop_mutex_ serves only the
 * stop flag and the waits on it.
 */
#include "tools/incident-server/incident_server.h"

#include <httplib.h>
#include <json/json.h>

#include <limits>

#include "framework/utils/platform/error_text.h"
#include "framework/utils/platform/last_error.h"
#include "framework/utils/platform/try_listen.h"
#include "generated/incidentservice.pb.h"
#include "generated/submission.pb.h"
#include "generated/vesk.pb.h"
#include "tools/incident-server/answers.h"
#include "tools/incident-server/connection_queue.h"
#include "tools/incident-server/control_command.h"
#include "tools/incident-server/hex.h"
#include "zel/exceptions/error.h"

namespace zel::tools {
namespace {

constexpr int32_t kInvalidParameter = 87;
constexpr char kProtobufType[] = "application/x-protobuf";
constexpr char kTextType[] = "text/plain";
// Idle keep-alive connections hold a worker until this runs out, and Stop
// waits for them: short, so that tests stop quickly.
constexpr time_t kKeepAliveSeconds = 1;
// Clients such as a transport with reused connections keep workers busy.
constexpr size_t kWorkerThreads = 16;
// Submissions carry whole files; bounded so that one request cannot take
// all memory.
constexpr size_t kMaxRequestBytes = 256u << 20;

void SendText(httplib::Response& response, int http_status, const std::string& text) {
  response.status = http_status;
  response.set_content(text, kTextType);
}

// httplib gives a handler no way to close the socket. A content provider
// that fails before its first byte makes it end the connection after the
// status line and headers, without the announced body: no usable answer.
void Drop(httplib::Response& response) {
  response.status = 200;
  response.set_content_provider(
      1, kProtobufType, [](size_t, size_t, httplib::DataSink&) { return false; });
}

// A block of filler that the endless answers send again and again; the
// server stops sending when the client goes away or the server stops.
const std::string& FillerBlock() {
  // Built once and shared by all endless answers, which only read it.
  static const std::string block(64 << 10, 'x');
  return block;
}

void SendEndlessBody(httplib::Response& response) {
  response.status = 200;
  response.set_chunked_content_provider(kProtobufType, [](size_t, httplib::DataSink& sink) {
    // A failed write returns false, which ends the answer.
    return sink.write(FillerBlock().data(), FillerBlock().size());
  });
}

// httplib writes a response's header lines from a finite map. An interim
// "100 Continue" answer ends its own headers; the bytes its content provider
// then writes are, to the client, the next answer's status line and header
// lines, as many as the provider writes.
void SendEndlessHeaders(httplib::Response& response) {
  static const std::string lines = [] {
    std::string text;
    // Whole lines only, so that blocks sent back to back join at a line end. A line has 10 + 1000
    // + 2 = 1012 bytes, so 64 of them, 64768 bytes, fit into the 65536 of the filler block.
    const std::string line = "X-Filler: " + std::string(1000, 'x') + "\r\n";
    while (text.size() + line.size() <= FillerBlock().size()) text += line;
    return text;
  }();
  response.status = 100;
  response.set_content_provider(
      std::numeric_limits<size_t>::max(), kProtobufType, [](size_t offset, size_t, httplib::DataSink& sink) {
        static const std::string status_line = "HTTP/1.1 200 OK\r\n";
        // The offset is 0 on the first call only, so the status line goes out once and later calls
        // add just header lines.
        if (offset == 0 && !sink.write(status_line.data(), status_line.size())) return false;
        return sink.write(lines.data(), lines.size());
      });
}

// The answer a fault puts in place of the usual one; false when the request
// is answered as usual: no fault, a delay (already waited), or a fault of
// the envelope's content on an endpoint that answers without an envelope.
bool AnswerWithFault(FaultKind kind, bool answers_with_envelope, httplib::Response& response) {
  // Without a default label the compiler can warn when a new kind has no case here.
  switch (kind) {
    case FaultKind::http500:
      SendText(response, 500, "Internal Server Error");
      return true;
    case FaultKind::garbage:
      response.status = 200;
      response.set_content(GarbageBody(), "text/html");
      return true;
    case FaultKind::drop:
      Drop(response);
      return true;
    case FaultKind::endless_body:
      SendEndlessBody(response);
      return true;
    case FaultKind::endless_headers:
      SendEndlessHeaders(response);
      return true;
    case FaultKind::bad_answer:
      if (!answers_with_envelope) return false;
      response.status = 200;
      // The envelope itself is sound and says status 0; the client fails only when it parses the
      // body inside.
      response.set_content(EnvelopeAnswer(kStatusFound, BrokenIncidentResponse()), kProtobufType);
      return true;
    case FaultKind::status7:
      if (!answers_with_envelope) return false;
      response.status = 200;
      response.set_content(EnvelopeAnswer(7, std::string()), kProtobufType);
      return true;
    case FaultKind::none:
    case FaultKind::delay:
      return false;
  }
  return false;
}

// httplib binds with port sharing, so a second server on a port already in
// use would share it instead of failing. A port that accepts a connection
// is taken.
bool PortTaken(const std::string& host, uint16_t port) {
  httplib::Client probe(host, port);
  probe.set_connection_timeout(std::chrono::milliseconds(200));
  probe.set_read_timeout(std::chrono::milliseconds(200));
  const httplib::Result result = probe.Get("/");
  // A reply of whatever status means taken, and so does an error after connecting, such as a read
  // timeout from a program that does not speak HTTP.
  return result || result.error() != httplib::Error::Connection;
}

Json::Value VerdictJson(Verdict verdict) {
  return verdict ? Json::Value(*verdict) : Json::Value("never");
}

// Uses the control endpoint's own keys, so the state shows a fault the way it is armed. A count is
// what is left, not what was first asked for.
Json::Value FaultJson(const Fault& fault) {
  Json::Value json(Json::objectValue);
  json["fault"] = std::string(FaultKindName(fault.kind));
  if (fault.kind == FaultKind::delay) json["ms"] = Json::Int64(fault.delay.count());
  if (fault.count) json["count"] = *fault.count;
  return json;
}

}  // namespace

// The parameter is moved from, so the other members read options_, which must be declared before
// them. options_ keeps the start values that a reset goes back to.
IncidentServer::IncidentServer(IncidentServerOptions options)
    : options_(std::move(options)),
      policy_(options_.verdict),
      analysis_time_(options_.analysis_time),
      usual_duration_ms_(options_.usual_duration_ms),
      port_(options_.port) {}

// A std::thread destroyed while still joinable ends the process, so the listener has to be joined
// first.
IncidentServer::~IncidentServer() { Stop(); }

void IncidentServer::Start() {
  // A second call while the server runs does nothing.
  if (server_) return;
  {
    std::lock_guard<std::mutex> lock(stop_mutex_);
    // Stop leaves the flag set; if it stayed so, each delay after a restart would end at once.
    stopping_ = false;
  }
  auto server = std::make_unique<httplib::Server>();
  // httplib calls this from the listener thread and takes ownership of the queue. warming_up_ is
  // set before that thread starts.
  server->new_task_queue = [this] { return new ConnectionQueue(kWorkerThreads, warming_up_); };
  server->set_keep_alive_timeout(kKeepAliveSeconds);
  // Headers and body go out in separate writes; with Nagle the body waits
  // for the client's delayed acknowledgement on every reused connection.
  server->set_tcp_nodelay(true);
  server->set_payload_max_length(kMaxRequestBytes);
  // An optional path prefix is allowed: both /v1/result and /a/b/v1/result match. The book notes
  // the full path, so tests can see which prefix a client used.
  server->Post(R"((/.*)?/v1/result)", [this](const httplib::Request& request,
                                             httplib::Response& response) {
    HandleResult(request, response);
  });
  server->Post(R"((/.*)?/v1/submit)", [this](const httplib::Request& request,
                                             httplib::Response& response) {
    HandleSubmit(request, response);
  });
  server->Post("/control", [this](const httplib::Request& request, httplib::Response& response) {
    HandleControl(request, response);
  });
  server->Get("/state", [this](const httplib::Request& request, httplib::Response& response) {
    response.status = 200;
    response.set_content(StateJson(), "application/json");
    Log(request, response.status, "");
  });
  // Takes what a handler lets escape and answers 500, so that one failed request does not end the
  // server.
  server->set_exception_handler([this](const httplib::Request& request,
                                       httplib::Response& response, std::exception_ptr error) {
    std::string what = "unknown error";
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      what = e.what();
    } catch (...) {
    }
    SendText(response, 500, "internal error: " + what);
    Log(request, response.status, what);
  });
  // Only requests that no handler took come here with 404; the others log
  // themselves.
  server->set_error_handler(httplib::Server::HandlerWithResponse(
      [this](const httplib::Request& request, httplib::Response& response) {
        if (response.status == 404) Log(request, response.status, "no such endpoint");
        // Leaves the response as it stands; this hook only logs.
        return httplib::Server::HandlerResponse::Unhandled;
      }));

  uint32_t reason = platform::kErrorSuccess;
  int bound = -1;
  // Port 0 lets the system choose. The choice is stored in port_ below, so a restart after Stop
  // asks for the same port again.
  if (port_ == 0) {
    bound = server->bind_to_any_port(options_.host);
  } else if (PortTaken(options_.host, port_)) {
    reason = platform::kErrorAddressInUse;
  } else if (server->bind_to_port(options_.host, port_)) {
    bound = port_;
  }
  if (bound <= 0) {
    // httplib tells no reason; the platform layer binds the same way again
    // and says why it failed.
    if (reason == platform::kErrorSuccess) reason = platform::TryListen(options_.host, port_);
    const unsigned port = port_.load();
    if (reason == platform::kErrorSuccess) {  // taken and freed again in between: no reason left
      throw exceptions::error("zel::tools::IncidentServer::Start: Cannot listen on %s:%u.",
                              options_.host.c_str(), port);
    }
    throw exceptions::error(static_cast<int32_t>(reason),
                            "zel::tools::IncidentServer::Start: Cannot listen on %s:%u: %s",
                            options_.host.c_str(), port, platform::ErrorText(reason).c_str());
  }
  port_ = static_cast<uint16_t>(bound);

  // Set only once the port is bound: a failed Start leaves server_ empty and can be tried again.
  server_ = std::move(server);
  // Both flags must be set before the thread starts, because the thread and the handlers read
  // them.
  warming_up_ = true;
  listener_done_ = false;
  listener_ = std::thread([this] {
    server_->listen_after_bind();
    // Ends the wait below if the accept loop returns without ever having been seen running.
    listener_done_ = true;
  });
  // httplib's stop does nothing before the accept loop runs; Stop must not
  // come too early.
  while (!server_->is_running() && !listener_done_) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // See connection_queue.h. A no-op control request walks the whole path
  // of a request with a body; if it fails, nothing but the warm-up is lost.
  httplib::Client(options_.host, port_).Post("/control", "{}", "application/json");
  // From here on requests are logged; the warm-up request was not.
  warming_up_ = false;
}

// The order matters. Waiting handlers are woken first, or the join would last as long as their
// delays; the listener is joined before server_ goes, because its thread still uses it.
void IncidentServer::Stop() {
  if (!server_) return;
  {
    // The flag changes under the lock so that a handler between testing it and falling asleep
    // cannot miss the signal.
    std::lock_guard<std::mutex> lock(stop_mutex_);
    stopping_ = true;
  }
  stop_signal_.notify_all();
  server_->stop();
  listener_.join();
  server_.reset();
}

std::string IncidentServer::address() const {
  return options_.host + ":" + std::to_string(port_.load());
}

void IncidentServer::SetVerdict(Verdict verdict) {
  std::lock_guard<std::mutex> lock(mutex_);
  policy_.SetForAll(verdict);
}

void IncidentServer::SetVerdictFor(const std::string& hash, Verdict verdict) {
  std::lock_guard<std::mutex> lock(mutex_);
  policy_.SetFor(hash, verdict);
}

// Also counts for analyses already running, since the end is worked out at each query: for a file
// sent 3 s ago, a change from 10 s to 2 s makes the verdict due at once.
void IncidentServer::SetAnalysisTime(std::chrono::milliseconds analysis_time) {
  std::lock_guard<std::mutex> lock(mutex_);
  analysis_time_ = analysis_time;
}

void IncidentServer::SetUsualDuration(uint64_t usual_duration_ms) {
  std::lock_guard<std::mutex> lock(mutex_);
  usual_duration_ms_ = usual_duration_ms;
}

void IncidentServer::InjectFault(const Fault& fault, Endpoint endpoint) {
  // Commands from the control endpoint had the same check in ParseFault; this one covers direct
  // callers.
  if (!FaultAppliesTo(fault.kind, endpoint)) {
    throw exceptions::error(kInvalidParameter,
                            "zel::tools::IncidentServer::InjectFault: fault %s does not apply "
                            "to the %s endpoint.",
                            std::string(FaultKindName(fault.kind)).c_str(),
                            std::string(EndpointName(endpoint)).c_str());
  }
  std::lock_guard<std::mutex> lock(mutex_);
  (endpoint == Endpoint::result ? result_faults_ : submit_faults_).Arm(fault);
}

void IncidentServer::MarkOnServer(const std::string& hash) {
  std::lock_guard<std::mutex> lock(mutex_);
  book_.MarkOnServer(hash);
}

void IncidentServer::Reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  ResetLocked();
}

// The caller must hold mutex_. Kept apart from Reset because Apply already has the lock, and a
// std::mutex must not be locked twice by one thread.
void IncidentServer::ResetLocked() {
  policy_ = VerdictPolicy(options_.verdict);
  analysis_time_ = options_.analysis_time;
  usual_duration_ms_ = options_.usual_duration_ms;
  result_faults_.Arm(Fault{});
  submit_faults_.Arm(Fault{});
  book_.Clear();
}

std::optional<HashRecord> IncidentServer::Lookup(const std::string& hash) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const HashRecord* record = book_.Find(hash);
  // Returns a copy, so the caller can read it without the lock while requests go on changing the
  // book.
  return record ? std::optional<HashRecord>(*record) : std::nullopt;
}

std::string IncidentServer::StateJson() const {
  Json::Value state(Json::objectValue);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    state["verdict"] = VerdictJson(policy_.for_all());
    // Back to the unit of the control endpoint: 1500 ms is shown as 1.5.
    state["analysis_seconds"] = static_cast<double>(analysis_time_.count()) / 1000.0;
    state["usual_duration_ms"] = Json::UInt64(usual_duration_ms_);
    state["faults"]["result"] = FaultJson(result_faults_.armed());
    state["faults"]["submit"] = FaultJson(submit_faults_.armed());
    Json::Value& hashes = state["hashes"] = Json::Value(Json::objectValue);
    for (const auto& [hash, record] : book_.records()) {
      // The book's keys are raw bytes, which are not valid JSON text, hence the hexadecimal form.
      Json::Value& entry = hashes[ToHex(hash)];
      entry["on_server"] = record.on_server;
      entry["submissions"] = record.submissions;
      entry["queries"] = record.queries;
      const Verdict classification = ClassificationOf(hash, record);
      // Null while no verdict is given, be it that the file is absent, still analysed, or set to
      // "never".
      entry["classification"] = classification ? Json::Value(*classification) : Json::Value();
      // The start time means nothing before the file is on the server.
      if (record.on_server) entry["analysis_start_time"] = Json::UInt64(record.analysis_start_time);
      entry["client_identity"] = record.client_identity;
      entry["paths"] = Json::Value(Json::arrayValue);
      for (const std::string& path : record.paths) entry["paths"].append(path);
      if (record.last_submission) {
        const Submission& submission = *record.last_submission;
        entry["file_name"] = submission.file_name;
        entry["file_size"] = Json::UInt64(submission.file_size);
        entry["signer"] = submission.signer;
        // Null tells a submission without content from one with empty content, which shows 0.
        entry["content_size"] =
            submission.has_content ? Json::Value(Json::UInt64(submission.content_size)) : Json::Value();
      }
    }
  }
  // Only the copied values are needed from here, so the text is written after the lock is
  // released.
  Json::StreamWriterBuilder writer;
  writer["indentation"] = "  ";
  return Json::writeString(writer, state) + "\n";
}

// The caller must hold mutex_. Nothing is stored: the verdict follows from the elapsed time and
// the policy at each call. With an analysis time of 0 it is there at once; the policy may still
// answer with none.
Verdict IncidentServer::ClassificationOf(const std::string& hash, const HashRecord& record) const {
  if (!record.on_server) return std::nullopt;
  if (std::chrono::steady_clock::now() - record.analysis_started < analysis_time_) {
    return std::nullopt;
  }
  return policy_.For(hash);
}

IncidentServer::Answer IncidentServer::ResultAnswer(const std::string& hash) const {
  const HashRecord* record = book_.Find(hash);
  // A record can exist without the file, because the query being answered has already created one.
  if (!record || !record->on_server) {
    return {NotFoundAnswer(hash, usual_duration_ms_), "status 1, not known"};
  }
  const Verdict classification = ClassificationOf(hash, *record);
  return {FoundAnswer(hash, *record, usual_duration_ms_, classification),
          classification ? "status 0, classification " + std::to_string(*classification)
                         : std::string("status 0, analysing")};
}

// The steps are check, record, fault, wait, answer. mutex_ is taken twice and is free during the
// wait, so a delayed request does not hold up the others.
void IncidentServer::HandleResult(const httplib::Request& request, httplib::Response& response) {
  korvo::vesk::proto::Request envelope;
  korvo::incidentservice::proto::IncidentRequest query;
  std::string problem;
  if (!envelope.ParseFromString(request.body)) {
    problem = "the body is not a korvo.vesk.proto.Request";
  } else if (!query.ParseFromString(envelope.body())) {
    problem = "the envelope's body is not an IncidentRequest";
  } else if (query.hash().empty()) {
    problem = "the IncidentRequest carries no hash";
  }
  // Turned away before the book and the fault plan are touched, so a malformed request neither
  // counts as a query nor uses up a counted fault.
  if (!problem.empty()) {
    SendText(response, 400, problem);
    Log(request, response.status, problem);
    return;
  }

  Fault fault;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Recorded before the fault is known: queries answered with an error count too.
    book_.RecordQuery(query.hash(), query.client_identity(), request.path);
    fault = result_faults_.Take();
  }
  if (fault.kind == FaultKind::delay) Wait(fault.delay);

  std::string detail = "hash=" + ToHex(query.hash());
  if (fault.kind != FaultKind::none) detail += " fault=" + std::string(FaultKindName(fault.kind));
  if (!AnswerWithFault(fault.kind, /*answers_with_envelope=*/true, response)) {
    Answer answer;
    {
      // Looked up after the wait, so a file submitted during the delay is already found.
      std::lock_guard<std::mutex> lock(mutex_);
      answer = ResultAnswer(query.hash());
    }
    response.status = 200;
    response.set_content(answer.body, kProtobufType);
    detail += " " + answer.summary;
  }
  Log(request, response.status, detail);
}

// Works like HandleResult, but the book is written last and only for an accepted upload.
void IncidentServer::HandleSubmit(const httplib::Request& request, httplib::Response& response) {
  korvo::submission::proto::SubmissionRequest submission;
  if (!submission.ParseFromString(request.body) || submission.hash().size() != 32) {
    SendText(response, 400, "not a SubmissionRequest with a 32-byte hash");
    Log(request, response.status, "rejected");
    return;
  }
  Fault fault;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    fault = submit_faults_.Take();
  }
  if (fault.kind == FaultKind::delay) Wait(fault.delay);

  std::string detail = "hash=" + ToHex(submission.hash());
  if (fault.kind != FaultKind::none) detail += " fault=" + std::string(FaultKindName(fault.kind));
  // A submission answered with a fault leaves no trace in the book, so the client has to send it
  // again. A delayed one is recorded after its wait, and its analysis starts then.
  if (!AnswerWithFault(fault.kind, /*answers_with_envelope=*/false, response)) {
    Submission record;
    record.file_name = submission.file_name();
    record.file_size = submission.file_size();
    record.signer = submission.signer();
    record.has_content = submission.has_content();
    // Only the size is kept, not the bytes.
    record.content_size = submission.content().size();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      book_.RecordSubmission(submission.hash(), std::move(record));
    }
    SendText(response, 200, "accepted");
    detail += " accepted";
  }
  Log(request, response.status, detail);
}

void IncidentServer::HandleControl(const httplib::Request& request, httplib::Response& response) {
  try {
    // Parsing finishes before Apply begins, so a 400 means that no setting was changed.
    Apply(ParseControlCommand(request.body));
  } catch (const exceptions::error& e) {
    SendText(response, 400, std::string(e.what()) + "\n");
    Log(request, response.status, e.what());
    return;
  }
  SendText(response, 200, "ok\n");
  Log(request, response.status, request.body);
}

// One lock spans the whole command, so no other request sees half of it. The reset comes first:
// with {"reset": true, "verdict": 2} the server starts afresh and then gives 2.
void IncidentServer::Apply(const ControlCommand& command) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (command.reset) ResetLocked();
  // Tests whether the key was given; the value inside may itself be empty, for "never".
  if (command.verdict) {
    if (command.verdict_hash) {
      policy_.SetFor(*command.verdict_hash, *command.verdict);
    } else {
      policy_.SetForAll(*command.verdict);
    }
  }
  if (command.analysis_time) analysis_time_ = *command.analysis_time;
  if (command.usual_duration_ms) usual_duration_ms_ = *command.usual_duration_ms;
  if (command.on_server) book_.MarkOnServer(*command.on_server);
  if (command.fault) {
    (command.fault_endpoint == Endpoint::result ? result_faults_ : submit_faults_)
        .Arm(*command.fault);
  }
}

void IncidentServer::Wait(std::chrono::milliseconds delay) {
  std::unique_lock<std::mutex> lock(stop_mutex_);
  // Ends when the delay is over or Stop sets the flag, whichever is first; the predicate guards
  // against spurious wake-ups. Must be called without mutex_, or all other requests would wait as
  // well.
  stop_signal_.wait_for(lock, delay, [this] { return stopping_; });
}

// Runs on the thread that handles the request, after mutex_ is released, so the callback can call
// back into the server's methods. Several requests may call it at the same time.
void IncidentServer::Log(const httplib::Request& request, int http_status,
                         const std::string& detail) const {
  if (!options_.log || warming_up_) return;
  std::string line = request.method + " " + request.path + " " + std::to_string(http_status);
  if (!detail.empty()) line += " " + detail;
  // Control bodies may span lines; a log line must not.
  for (char& c : line) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  options_.log(line);
}

}  // namespace zel::tools
