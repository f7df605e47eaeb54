/*
 * Answers endpoints and operators over HTTP on top of a Store. Start registers the routes, binds,
 * and runs the accept loop on a thread of its own; handlers then run on pool workers. Endpoint
 * handlers admit the caller by fleet token and identity, admin handlers by Authorised, before they
 * read or change the store. A changed verdict goes through NotifyVerdict to the event hub, or
 * comes back through the verdict feed where one is set, and reaches the streams of endpoints that
 * asked about the file. An exception from a handler ends as a 500.
 */
#include "server/protocol/pendra_server.h"

#include <httplib.h>
#include <json/json.h>

#include <chrono>
#include <cstdint>
#include <exception>
#include <optional>
#include <stdexcept>

#include "framework/utils/platform/error_text.h"
#include "framework/utils/platform/last_error.h"
#include "framework/utils/platform/try_listen.h"
#include "generated/incidentservice.pb.h"
#include "generated/submission.pb.h"
#include "generated/vesk.pb.h"
#include "server/analysis/hash_lists.h"
#include "server/protocol/hex_text.h"
#include "server/protocol/result_answers.h"
#include "tools/http_deadlines/deadline_http_server.h"
#include "zel/exceptions/error.h"

namespace pendra::server {
namespace {

constexpr char kProtobufType[] = "application/x-protobuf";
constexpr char kTextType[] = "text/plain";
constexpr char kJsonType[] = "application/json";
// Counts raw bytes, as the protobuf messages carry a hash; the admin API's 64 hexadecimal digits
// become these 32 bytes in FromHex.
constexpr size_t kHashBytes = 32;
// The workers for ordinary requests. Start adds one more for each event stream that may be open.
constexpr size_t kWorkerThreads = 16;
// The HTTP library listens with a backlog of 5: a fleet's endpoints
// connecting at once would see their connections dropped and tried again a
// second later. The kernel caps it at net.core.somaxconn.
constexpr int kListenBacklog = 4096;

// What a connection's reads may take: a request, line, headers and body,
// within 10 s of its first byte and 1 s more for every 64 KiB, so that a
// client sending a byte now and then is cut off and a large upload at a
// sound pace is not; a kept-alive connection closed after 5 s without a
// new request. A client that reads nothing of an answer for 10 s loses it.
http::ReadLimits ConnectionLimits() {
  http::ReadLimits limits;
  limits.request_limit = std::chrono::seconds(10);
  limits.idle_limit = std::chrono::seconds(5);
  limits.poll = std::chrono::milliseconds(200);
  limits.write_limit = std::chrono::seconds(10);
  limits.most_requests_per_connection = CPPHTTPLIB_KEEPALIVE_MAX_COUNT;
  // 65536 bytes a second: a 1 MiB body earns 16 s on top of the 10 s of `request_limit`, 26 s in
  // all.
  limits.min_bytes_per_second = 64 << 10;
  return limits;
}

void SendText(httplib::Response& response, int http_status, const std::string& text) {
  response.status = http_status;
  response.set_content(text, kTextType);
}

// Empty when the hash is usable, otherwise why not.
std::string HashProblem(const std::string& hash) {
  if (hash.empty()) return "carries no hash";
  if (hash.size() != kHashBytes) {
    return "carries a hash of " + std::to_string(hash.size()) + " bytes; a SHA-256 has " +
           std::to_string(kHashBytes);
  }
  return {};
}

// Takes a verdict as one of three names, matched with their case, or as a number the protobuf enum
// knows. nullopt means the value is neither, which is not the same as 0, "undetermined".
std::optional<Verdict> ParseVerdict(const Json::Value& value) {
  if (value.isString()) {
    const std::string name = value.asString();
    if (name == "undetermined") return 0;
    if (name == "clean") return 1;
    if (name == "malicious") return 2;
    return std::nullopt;
  }
  if (value.isInt() && korvo::incidentservice::proto::Verdict_IsValid(value.asInt())) return value.asInt();
  return std::nullopt;
}

// Numbers outside 0 to 2 come out as "unknown", a name ParseVerdict does not take back.
const char* VerdictName(Verdict verdict) {
  switch (verdict) {
    case 0:
      return "undetermined";
    case 1:
      return "clean";
    case 2:
      return "malicious";
  }
  return "unknown";
}

// The request's body as a JSON object, or nullopt.
std::optional<Json::Value> JsonObject(const std::string& text) {
  Json::Value body;
  Json::CharReaderBuilder builder;
  std::string errors;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  // Valid JSON that is no object, such as a list or a number, is refused here too: callers look up
  // members by name, which jsoncpp allows only on an object or null.
  if (!reader->parse(text.data(), text.data() + text.size(), &body, &errors) || !body.isObject()) {
    return std::nullopt;
  }
  return body;
}

// No indentation puts the whole value on one line, and the newline ends it for scripts that read
// by line.
std::string CompactJson(const Json::Value& value) {
  Json::StreamWriterBuilder writer;
  writer["indentation"] = "";
  return Json::writeString(writer, value) + "\n";
}

// Compares without leaving the position of the first difference in the time.
bool SameToken(const std::string& given, const std::string& expected) {
  // An unset token matches nothing, not even an empty one. The test also keeps the modulo below
  // from dividing by zero.
  if (expected.empty()) return false;
  // Differences are gathered rather than returned at once. A wrong length sets a bit that no later
  // step clears: "ab" against "abc" matches in both positions and still fails. The loop runs over
  // the length of `given`, and the modulo keeps the index inside `expected`.
  unsigned char difference = given.size() == expected.size() ? 0 : 1;
  for (size_t i = 0; i < given.size(); ++i) {
    difference |= static_cast<unsigned char>(given[i] ^ expected[i % expected.size()]);
  }
  return difference == 0;
}

// A decimal cursor; nullopt for anything else.
std::optional<uint64_t> ParseCursor(const std::string& text) {
  // Both engines keep seqs as signed 64-bit numbers.
  constexpr uint64_t kLargest = static_cast<uint64_t>(INT64_MAX);
  // 19 digits cannot overflow the sum below: the largest, 9999999999999999999, is less than 2^64.
  // Such a number can still exceed a signed 64-bit one, which the check after the loop catches.
  // Signs and blanks are refused as non-digits; leading zeros pass, so "007" is 7.
  if (text.empty() || text.size() > 19) return std::nullopt;
  uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  if (value > kLargest) return std::nullopt;
  return value;
}

// A change without a list is a removal, told to endpoints as "none".
const char* ListName(const std::optional<ListKind>& kind) {
  if (!kind) return "none";
  return *kind == ListKind::allow ? "allow" : "deny";
}

// Describes an endpoint for the admin API. `rules_behind` is the distance between the newest
// change and the cursor the endpoint confirmed: newest 12 and cursor 9 give 3. A cursor at or past
// the newest gives 0, since the unsigned subtraction would wrap. `revoked_ms` is null for an
// endpoint that is not revoked.
Json::Value EndpointJson(const EndpointRecord& endpoint, uint64_t newest_change) {
  Json::Value entry(Json::objectValue);
  entry["identity"] = endpoint.identity;
  entry["enrolled_ms"] = Json::UInt64(endpoint.enrolled_ms);
  entry["last_seen_ms"] = Json::UInt64(endpoint.last_seen_ms);
  entry["revoked"] = endpoint.revoked_ms.has_value();
  entry["revoked_ms"] = endpoint.revoked_ms ? Json::Value(Json::UInt64(*endpoint.revoked_ms)) : Json::Value();
  entry["revoked_reason"] = endpoint.revoked_reason;
  entry["rules_cursor"] = Json::UInt64(endpoint.rules_cursor);
  entry["rules_confirmed_ms"] = Json::UInt64(endpoint.rules_confirmed_ms);
  entry["rules_behind"] =
      Json::UInt64(newest_change > endpoint.rules_cursor ? newest_change - endpoint.rules_cursor : 0);
  return entry;
}

// When the request this worker serves came in: set before routing, read by
// the logger and the log lines, on the same thread.
thread_local std::chrono::steady_clock::time_point request_start;

// Meaningful only on a thread whose pre-routing handler has run for the current request, because
// `request_start` belongs to the thread.
double SecondsSinceStart() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - request_start).count();
}

// httplib binds with port sharing, so a second server on a port in use would
// share it instead of failing. A port that accepts a connection is taken.
bool PortTaken(const std::string& host, uint16_t port) {
  httplib::Client probe(host, port);
  probe.set_connection_timeout(std::chrono::milliseconds(200));
  probe.set_read_timeout(std::chrono::milliseconds(200));
  const httplib::Result result = probe.Get("/healthz");
  // An answer of whatever status means somebody listens. So does an error other than a failed
  // connection, such as a read that timed out after connecting.
  return result || result.error() != httplib::Error::Connection;
}

}  // namespace

// `samples` may be null: submissions are then recorded without their content. The callbacks given
// to `sightings_` hold `this`, so it takes the server's clock and reports failures of the store to
// the server's metrics.
PendraServer::PendraServer(ServerOptions options, Store& store, SampleStore* samples)
    : options_(std::move(options)),
      store_(store),
      samples_(samples),
      port_(options_.port),
      sightings_(store, [this] { return Now(); }, [this] { metrics_.StoreError(); }) {}

// Stop returns at once when the server does not run, so an earlier explicit Stop does no harm.
PendraServer::~PendraServer() { Stop(); }

// Milliseconds since the Unix epoch, from the caller's clock when the options bring one. Every
// time stored or logged here comes through this method, so a replaced clock governs them all.
uint64_t PendraServer::Now() const {
  if (options_.now_ms) return options_.now_ms();
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count());
}

// With port 0 in the options this names the real port only after Start has bound one.
std::string PendraServer::address() const { return options_.host + ":" + std::to_string(port_.load()); }

// Builds the whole server in a local variable and moves it into `server_` only once the port is
// bound. A failed bind throws and leaves `server_` empty, so Stop has nothing to do and Start can
// be tried again. Feed and sightings start after the bind and before the accept loop, so they are
// ready for the first request.
void PendraServer::Start() {
  if (server_) return;
  auto server = std::make_unique<http::DeadlineHttpServer>(ConnectionLimits());
  events_ = std::make_unique<EventHub>(options_.max_event_streams);
  // An open event stream holds its worker until it ends. With 100 streams allowed there are 116
  // workers, and 16 remain for other requests when all the streams are taken.
  const size_t workers = kWorkerThreads + options_.max_event_streams;
  worker_threads_ = workers;
  // This raw pointer stays valid when `server` is moved into `server_`: the ownership moves, the
  // object does not.
  http::DeadlineHttpServer* const connections = server.get();
  // httplib calls this when it begins to listen and owns the pool it gets back. The callback lets
  // the pool have a connection evicted.
  server->new_task_queue = [this, workers, connections] {
    return new WorkerPool(workers, warming_up_, worker_gauges_, [connections] { return connections->EvictOne(); });
  };
  server->set_pre_routing_handler([](const httplib::Request&, httplib::Response&) {
    request_start = std::chrono::steady_clock::now();
    // Unhandled lets httplib go on to the routes; this handler only takes the time.
    return httplib::Server::HandlerResponse::Unhandled;
  });
  // Called once a request was answered; an event stream counts when it ends.
  server->set_logger([this](const httplib::Request& request, const httplib::Response& response) {
    // The warm-up is served on the accepting thread, which serves nothing
    // else; its logger may run after Start cleared warming_up_.
    if (std::this_thread::get_id() == accepting_thread_.load()) return;
    metrics_.Observe(RequestKind(request.path), response.status, SecondsSinceStart());
  });
  server->set_tcp_nodelay(true);
  // httplib refuses a larger body with a 413 before a handler runs; the error handler below
  // supplies the text.
  server->set_payload_max_length(options_.max_request_bytes);
  // The group before /v1 is optional, so both "/v1/result" and "/tenant/v1/result" come here.
  // RequestKind goes by the same ending, so the two must change together.
  server->Post(R"((/.*)?/v1/result)", [this](const httplib::Request& request, httplib::Response& response) {
    HandleResult(request, response);
  });
  server->Post(R"((/.*)?/v1/submit)", [this](const httplib::Request& request, httplib::Response& response) {
    HandleSubmit(request, response);
  });
  server->Get(R"((/.*)?/v1/events)", [this](const httplib::Request& request, httplib::Response& response) {
    HandleEvents(request, response);
  });
  server->Get(R"((/.*)?/v1/rules)", [this](const httplib::Request& request, httplib::Response& response) {
    HandleRules(request, response);
  });
  server->Get("/admin/v1/endpoints", [this](const httplib::Request& request, httplib::Response& response) {
    HandleListEndpoints(request, response);
  });
  server->Get("/admin/v1/endpoint", [this](const httplib::Request& request, httplib::Response& response) {
    HandleGetEndpoint(request, response);
  });
  server->Post("/admin/v1/endpoint", [this](const httplib::Request& request, httplib::Response& response) {
    HandleSetEndpoint(request, response);
  });
  server->Post("/admin/v1/verdict", [this](const httplib::Request& request, httplib::Response& response) {
    HandleSetVerdict(request, response);
  });
  server->Post("/admin/v1/lists", [this](const httplib::Request& request, httplib::Response& response) {
    HandleSetList(request, response);
  });
  server->Get("/admin/v1/lists", [this](const httplib::Request& request, httplib::Response& response) {
    HandleGetLists(request, response);
  });
  server->Get("/admin/v1/files", [this](const httplib::Request& request, httplib::Response& response) {
    HandleListFiles(request, response);
  });
  // The console gets ApplyVerdict rather than setting verdicts in the store by itself, so a
  // verdict from there is also told to the event streams.
  if (options_.console) {
    console_ = std::make_unique<console::Console>(
        store_, options_.console_options, [this] { return Now(); },
        [this](const std::string& hash, Verdict verdict, const std::string& by, const std::string& reason) {
          return ApplyVerdict(hash, verdict, by, reason);
        });
    console_->Register(*server);
  }
  server->Get("/metrics", [this](const httplib::Request& request, httplib::Response& response) {
    HandleMetrics(request, response);
  });
  server->Get("/admin/v1/analyses", [this](const httplib::Request& request, httplib::Response& response) {
    HandleAnalyses(request, response);
  });
  server->Post("/admin/v1/lists/import", [this](const httplib::Request& request, httplib::Response& response) {
    HandleImportList(request, response);
  });
  // Without a reload callback the route does not exist and a request for it gets a 404.
  // HandleReloadRules relies on this and calls the callback without testing it.
  if (options_.reload_rules) {
    server->Post("/admin/v1/analyzers/reload", [this](const httplib::Request& request, httplib::Response& response) {
      HandleReloadRules(request, response);
    });
  }
  server->Get("/healthz", [this](const httplib::Request& request, httplib::Response& response) {
    store_.SchemaVersion();  // throws, and so answers 500, when the store does not answer
    SendText(response, 200, "ok\n");
    Log(request, response.status, "");
  });
  // Where exceptions thrown by a handler end. Handlers therefore let errors of the store pass, and
  // catch only what they can answer better, as HandleImportList does.
  server->set_exception_handler(
      [this](const httplib::Request& request, httplib::Response& response, std::exception_ptr error) {
        std::string what = "unknown error";
        // Rethrowing is the way to reach the exception's type from the pointer. One that is no
        // std::exception keeps the text "unknown error".
        try {
          std::rethrow_exception(error);
        } catch (const std::exception& e) {
          what = e.what();
        } catch (...) {
        }
        // The engines name themselves in every error they throw.
        if (what.find("pendra::server::SqliteStore::") != std::string::npos ||
            what.find("pendra::server::PostgresStore::") != std::string::npos) {
          metrics_.StoreError();
        }
        SendText(response, 500, "internal error: " + what + "\n");
        Log(request, response.status, what);
      });
  server->set_error_handler(httplib::Server::HandlerWithResponse(
      [this](const httplib::Request& request, httplib::Response& response) {
        // httplib comes here also after a handler answered with a 4xx; those
        // carry their reason and are left alone.
        if (!response.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
        // No handler ran for an unknown path, so the line in the log is written here. A 404 from
        // Refuse has a body and was logged there.
        if (response.status == 404) Log(request, response.status, "no such endpoint");
        if (response.status == 413) {
          SendText(response, 413,
                   "the request is larger than " + std::to_string(options_.max_request_bytes) + " bytes\n");
          Log(request, response.status, "too large");
          return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
      }));

  uint32_t reason = zel::platform::kErrorSuccess;
  int bound = -1;
  if (port_ == 0) {
    // Port 0 leaves the choice to the kernel, so nothing has to be probed first.
    bound = server->bind_to_any_port(options_.host);
  } else if (PortTaken(options_.host, port_)) {
    reason = zel::platform::kErrorAddressInUse;
  } else if (server->bind_to_port(options_.host, port_)) {
    bound = port_;
  }
  if (bound <= 0) {
    // bind_to_port says only that it failed; TryListen is asked for a code that tells why.
    if (reason == zel::platform::kErrorSuccess) reason = zel::platform::TryListen(options_.host, port_);
    const unsigned port = port_.load();
    throw zel::exceptions::error(static_cast<int32_t>(reason),
                                 "pendra::server::PendraServer::Start: Cannot listen on %s:%u: %s",
                                 options_.host.c_str(), port, zel::platform::ErrorText(reason).c_str());
  }
  // Keeps the port the kernel chose, for address() and the warm-up. A Start after a Stop then asks
  // for this same port, not for another free one.
  port_ = static_cast<uint16_t>(bound);
  server->WidenBacklog(kListenBacklog);
  if (options_.verdict_feed) {
    // Listening before the first request is served, so that no change made
    // through this node goes unheard.
    options_.verdict_feed->Start({[this](const std::string& hash) {
                                    try {
                                      TellVerdictChange(hash);
                                    } catch (const std::exception&) {
                                      // The store did not answer: the change
                                      // is told as a re-sync rather than lost.
                                      events_->ResyncAll();
                                    }
                                  },
                                  [this] { events_->ResyncAll(); }});
  }
  // Started before the accept loop, as HandleResult records into it from the first query on.
  sightings_.Start();
  server_ = std::move(server);
  // Both flags are set before the thread exists: set afterwards, they could overwrite what it has
  // already written.
  listener_done_ = false;
  warming_up_ = true;
  listener_ = std::thread([this] {
    // Stored before listening, because the logger, Log and HandleEvents compare their own thread
    // with it to recognise a request served during the warm-up.
    accepting_thread_ = std::this_thread::get_id();
    server_->listen_after_bind();
    // Ends the wait below also when listening fails at once and is_running would not become true.
    listener_done_ = true;
  });
  // httplib's stop does nothing before the accept loop runs.
  while (!server_->is_running() && !listener_done_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // See worker_pool.h: one request with a body walks the whole path of a
  // request on the accepting thread; if it fails, only the warm-up is lost.
  httplib::Client(options_.host, port_).Post("/v1/result", "", kProtobufType);
  // Until here Log and ApplyAutomaticVerdict write no lines, so the warm-up request leaves no
  // trace in the log.
  warming_up_ = false;
}

// The order matters. The feed stops first, so that it brings no more changes while the streams
// close. Then the streams end and the reads are stopped, which frees the workers the server's stop
// waits for. The listener uses `server_`, so it is joined before the reset. `events_` stays, which
// lets a verdict applied later still find a hub.
void PendraServer::Stop() {
  if (!server_) return;
  if (options_.verdict_feed) options_.verdict_feed->Stop();
  events_->Close();  // ends the streams, which would hold their workers
  server_->StopReading();
  server_->stop();
  listener_.join();
  server_.reset();
  sightings_.Stop();  // after the last query
}

// Answers and logs a refusal with the same reason. It returns nothing, so that a handler can write
// `return Refuse(...)` and leave at once.
void PendraServer::Refuse(const httplib::Request& request, httplib::Response& response, int http_status,
                          const std::string& reason) {
  SendText(response, http_status, reason + "\n");
  Log(request, http_status, reason);
}

// Checks the fleet token, then the identity. On false the answer has already been written and the
// caller must return without touching it. A bad token gives 401, a revoked endpoint 403.
bool PendraServer::AdmitEndpoint(const httplib::Request& request, httplib::Response& response,
                                 const std::string& identity) {
  // Without a configured token the check is skipped and only the identity counts.
  if (!options_.fleet_token.empty()) {
    if (!request.has_header(kFleetTokenHeader)) {
      Refuse(request, response, 401,
             std::string("the request carries no fleet token; endpoints send it as \"") + kFleetTokenHeader +
                 ": TOKEN\"");
      return false;
    }
    if (!SameToken(request.get_header_value(kFleetTokenHeader), options_.fleet_token)) {
      Refuse(request, response, 401, "the request carries a fleet token that is not this server's");
      return false;
    }
  }
  return AdmitIdentity(request, response, identity);
}

// An empty identity passes without asking the store, as nobody can be revoked under it. Handlers
// that need an identity refuse the empty one themselves.
bool PendraServer::AdmitIdentity(const httplib::Request& request, httplib::Response& response,
                                 const std::string& identity) {
  if (!identity.empty() && store_.AdmitEndpoint(identity, Now()) == EndpointAccess::revoked) {
    Refuse(request, response, 403, "the endpoint " + identity + " is revoked");
    return false;
  }
  return true;
}

// Tells an endpoint what is known about a file. The query is an IncidentRequest packed as bytes in
// an envelope, so two messages are parsed, each with its own refusal. A file the store does not
// know is a normal answer with HTTP 200, not an error; the difference is in the protobuf body.
void PendraServer::HandleResult(const httplib::Request& request, httplib::Response& response) {
  // The token before anything else: a stranger learns nothing of what the
  // server takes.
  if (!AdmitEndpoint(request, response, std::string())) return;
  korvo::vesk::proto::Request envelope;
  korvo::incidentservice::proto::IncidentRequest query;
  if (!envelope.ParseFromString(request.body)) {
    return Refuse(request, response, 400, "the body is not a korvo.vesk.proto.Request");
  }
  if (!query.ParseFromString(envelope.body())) {
    return Refuse(request, response, 400, "the envelope's body is not an IncidentRequest");
  }
  if (const std::string problem = HashProblem(query.hash()); !problem.empty()) {
    return Refuse(request, response, 400, "the IncidentRequest " + problem);
  }
  std::optional<FileRecord> file;
  // Without an identity there is nobody to admit, so only the file is looked up.
  if (query.client_identity().empty()) {
    file = store_.FindFile(query.hash());
  } else {
    // Admission and lookup are one call to the store, which is why AdmitEndpoint above was given
    // no identity: the revocation is checked here.
    QueryFacts facts = store_.AdmitAndFindFile(query.client_identity(), query.hash(), Now());
    if (facts.access == EndpointAccess::revoked) {
      return Refuse(request, response, 403, "the endpoint " + query.client_identity() + " is revoked");
    }
    file = std::move(facts.file);
  }
  // Kept with what this answer tells the endpoint, so that an operator
  // sees what each machine enforces.
  sightings_.Record(query.hash(), query.client_identity(), Now(), file ? file->verdict : std::nullopt);
  std::string summary;
  // Three outcomes: an unknown file, a known one with its verdict, and a known one still without,
  // logged as "analysing".
  if (!file) {
    response.set_content(NotFoundAnswer(query.hash(), options_.usual_duration_ms), kProtobufType);
    summary = "status 1, not known";
  } else {
    response.set_content(FoundAnswer(*file, options_.usual_duration_ms), kProtobufType);
    summary = file->verdict ? "status 0, classification " + std::to_string(*file->verdict)
                            : std::string("status 0, analysing");
  }
  response.status = 200;
  Log(request, 200, "hash=" + ToHex(query.hash()) + " " + summary);
}

// Takes a file's description and, where wanted, its content. The sample is stored before the
// submission is recorded, so a refused sample leaves no record of that submission. The identity
// comes from a header here; when it is missing, the fleet token alone decides.
void PendraServer::HandleSubmit(const httplib::Request& request, httplib::Response& response) {
  if (!AdmitEndpoint(request, response, request.get_header_value("X-Client-Identity"))) return;
  korvo::submission::proto::SubmissionRequest submission;
  if (!submission.ParseFromString(request.body)) {
    return Refuse(request, response, 400, "the body is not a SubmissionRequest");
  }
  if (const std::string problem = HashProblem(submission.hash()); !problem.empty()) {
    return Refuse(request, response, 400, "the SubmissionRequest " + problem);
  }
  std::string sample = "no sample";
  // Without a sample store the content is passed over, and the submission is still recorded and
  // accepted.
  if (samples_ && submission.has_content()) {
    const std::optional<FileRecord> known = store_.FindFile(submission.hash());
    // What counts is that a verdict is present, not which: 0, "undetermined", is one too, and a
    // sample for such a file is not kept.
    if (known && known->verdict) {
      sample = "sample not kept: the file has a verdict";
    } else {
      switch (samples_->Put(submission.hash(), submission.content())) {
        case SampleOutcome::stored:
          sample = "sample stored";
          break;
        case SampleOutcome::already_stored:
          sample = "sample already stored";
          break;
        case SampleOutcome::too_large:
          return Refuse(request, response, 413,
                        "the sample is larger than " + std::to_string(samples_->max_sample_bytes()) + " bytes");
        case SampleOutcome::wrong_hash:
          return Refuse(request, response, 400, "the SubmissionRequest's content does not have its hash as SHA-256");
        case SampleOutcome::store_full:
          // A 5xx: the submitter keeps the request and sends it again later,
          // when samples may have been removed; a 4xx would set it aside.
          return Refuse(request, response, 507,
                        "the sample store is full (" + std::to_string(samples_->used_bytes()) + " of " +
                            std::to_string(samples_->quota_bytes()) + " bytes used); send it again later");
      }
    }
  }
  SubmissionRecord record;
  record.hash = submission.hash();
  record.file_name = submission.file_name();
  record.file_size = submission.file_size();
  record.signer = submission.signer();
  // A submission without content and one with empty content both give 0.
  record.content_size = submission.has_content() ? submission.content().size() : 0;
  const FileRecord stored = store_.RecordSubmission(record, Now());
  // Comes after the sample and the record are stored, so the callback can count on both. It runs
  // for repeated submissions too, as long as the file has no verdict.
  if (!stored.verdict && options_.on_received) options_.on_received(record.hash);
  SendText(response, 200, "accepted");
  Log(request, 200, "hash=" + ToHex(record.hash) + " accepted, " + sample);
}

// Opens a server-sent event stream. The handler only subscribes and returns; httplib then calls
// the provider again and again on the same worker, and each call writes one frame or ends the
// stream. So the checks before Subscribe can still answer with an error status, while later ones
// can only cut the stream off.
void PendraServer::HandleEvents(const httplib::Request& request, httplib::Response& response) {
  // A stream that connects while the server warms up is served on the
  // accepting thread (worker_pool.h), and would hold it, and every later
  // connection, for as long as it stays open: it is asked to come again.
  if (std::this_thread::get_id() == accepting_thread_.load()) {
    return Refuse(request, response, 503, "the server is starting; connect again later");
  }
  const std::string identity = request.get_param_value("identity");
  if (!AdmitEndpoint(request, response, identity)) return;
  if (identity.empty()) return Refuse(request, response, 400, "the event stream needs ?identity=CLIENT_IDENTITY");
  // Null when the hub has no place left. From here on the subscription must be given back, which
  // the releaser at the end of the provider does.
  std::shared_ptr<EventHub::Subscription> subscription = events_->Subscribe(identity);
  if (!subscription) return Refuse(request, response, 503, "all event streams are taken; connect again later");
  // The provider runs after this function has returned, so it captures copies and this pointer,
  // not references to locals. Both lambdas share the subscription and keep it alive.
  EventHub* hub = events_.get();
  const long heartbeat_ms = options_.heartbeat_ms;
  response.status = 200;
  response.set_header("Cache-Control", "no-cache");
  response.set_chunked_content_provider(
      "text/event-stream",
      [this, hub, subscription, heartbeat_ms, identity](size_t offset, httplib::DataSink& sink) {
        // The first line says the stream is subscribed: events from then on
        // reach it.
        if (offset == 0) {
          // A line that begins with a colon is a comment in the event stream format: clients skip
          // it, but it shows that the stream is open.
          static const std::string hello = ": subscribed\n\n";
          return sink.write(hello.data(), hello.size());
        }
        // Waits for an event for up to `heartbeat_ms`; nullopt means none came, and a heartbeat is
        // sent instead. Writing it also reveals a client that has gone.
        const std::optional<std::string> event = hub->Next(*subscription, heartbeat_ms);
        // Tested after the wait, since Stop closes the hub to wake streams that sit in Next.
        // Returning false makes httplib drop the connection.
        if (hub->closed()) return false;
        // Asked of the store before every frame, heartbeats too, so that a
        // revocation on any node ends the streams it had let in.
        const std::optional<EndpointRecord> endpoint = store_.FindEndpoint(identity);
        if (endpoint && endpoint->revoked_ms) return false;
        std::string frame;
        if (!event) {
          frame = ": heartbeat\n\n";
        } else if (*event == "overflow") {
          // The blank line at the end is what completes an event for the client. The empty object
          // stands in for data, because an event without a data line is not delivered.
          frame = "event: overflow\ndata: {}\n\n";
        } else {
          frame = "event: verdict\ndata: " + *event + "\n\n";
        }
        // False when the client is gone, which ends the stream and runs the releaser.
        return sink.write(frame.data(), frame.size());
      },
      [hub, subscription](bool) { hub->Unsubscribe(subscription); });
  Log(request, 200, "identity=" + identity + " subscribed");
}

// Needs the admin token like the admin API. The gauges are read one after another without a common
// lock, so they may differ by a moment. A successful scrape writes no log line, though the
// server's logger counts it in the metrics.
void PendraServer::HandleMetrics(const httplib::Request& request, httplib::Response& response) {
  if (!Authorised(request, response)) return;
  const std::vector<Metrics::Gauge> gauges = {
      {"event_streams", "Event streams open.", static_cast<double>(events_->streams())},
      {"event_streams_max", "Event streams that may be open at once.", static_cast<double>(options_.max_event_streams)},
      {"connections_queued", "Connections waiting for a worker.", static_cast<double>(worker_gauges_.queued.load())},
      {"workers_busy", "Workers serving a connection, this scrape's among them.",
       static_cast<double>(worker_gauges_.busy.load())},
      {"workers", "Worker threads.", static_cast<double>(worker_threads_)},
      {"sightings_remembered", "Sightings whose repeated queries are counted in memory, added to the store each second.",
       static_cast<double>(sightings_.remembered())},
  };
  response.status = 200;
  response.set_content(metrics_.Text(gauges), "text/plain; version=0.0.4");
}

// Hands out the changes to the allow and deny lists page by page. An endpoint sends the cursor it
// holds, applies the page, and comes back with the cursor it was given. Asking with a cursor is
// thus also the confirmation that everything up to it has been applied.
void PendraServer::HandleRules(const httplib::Request& request, httplib::Response& response) {
  const std::string identity = request.get_param_value("identity");
  if (!AdmitEndpoint(request, response, identity)) return;
  if (identity.empty()) return Refuse(request, response, 400, "the rules need ?identity=CLIENT_IDENTITY&cursor=N");
  // No cursor at all means the start, while an empty one, "cursor=", is refused by ParseCursor.
  const std::string cursor_text = request.has_param("cursor") ? request.get_param_value("cursor") : "0";
  const std::optional<uint64_t> cursor = ParseCursor(cursor_text);
  if (!cursor) return Refuse(request, response, 400, "the cursor must be a decimal number, 0 for the start");
  // A cursor is never confirmed before it is checked: one beyond the newest
  // change would tell an operator the endpoint holds lists it cannot have.
  ListChanges page = store_.ListChangesAfter(*cursor, options_.rules_page_size);
  if (*cursor > page.newest) {
    return Refuse(request, response, 409,
                  "the cursor " + std::to_string(*cursor) + " is beyond the newest change " +
                      std::to_string(page.newest) +
                      ": the endpoint's lists came from another database; ask again from cursor 0 and keep "
                      "what you hold until then");
  }
  store_.ConfirmRulesCursor(identity, *cursor, Now());
  Json::Value answer(Json::objectValue);
  // The last change on the page becomes the next cursor. If cursor 40 gets a page that ends at 43
  // while the newest is 45, the answer says cursor 43 and more: true. An empty page gives the
  // cursor back unchanged, so the endpoint does not lose its place.
  const uint64_t next = page.changes.empty() ? *cursor : page.changes.back().seq;
  answer["cursor"] = Json::UInt64(next);
  answer["newest"] = Json::UInt64(page.newest);
  answer["more"] = next < page.newest;
  Json::Value& changes = answer["changes"] = Json::Value(Json::arrayValue);
  for (const ListChange& change : page.changes) {
    Json::Value item(Json::objectValue);
    item["seq"] = Json::UInt64(change.seq);
    item["hash"] = ToHex(change.hash);
    item["list"] = ListName(change.kind);
    item["reason"] = change.reason;
    item["time_ms"] = Json::UInt64(change.time_ms);
    changes.append(std::move(item));
  }
  response.status = 200;
  response.set_content(CompactJson(answer), kJsonType);
  Log(request, 200,
      "identity=" + identity + " cursor=" + std::to_string(*cursor) + " changes=" +
          std::to_string(page.changes.size()) + " next=" + std::to_string(next));
}

void PendraServer::HandleListEndpoints(const httplib::Request& request, httplib::Response& response) {
  if (!Authorised(request, response)) return;
  // No seq can lie beyond INT64_MAX, so the page is empty and only `newest` is of use. It is read
  // once, to measure all the endpoints against the same number.
  const uint64_t newest = store_.ListChangesAfter(static_cast<uint64_t>(INT64_MAX), 1).newest;
  Json::Value endpoints(Json::arrayValue);
  for (const EndpointRecord& endpoint : store_.ListEndpoints()) endpoints.append(EndpointJson(endpoint, newest));
  response.status = 200;
  response.set_content(CompactJson(endpoints), kJsonType);
  Log(request, 200, "");
}

// Shows one endpoint and the files it asked about. `verdicts` holds what the endpoint was last
// told, not what the store says now, so an operator can see a machine that still goes by an older
// verdict.
void PendraServer::HandleGetEndpoint(const httplib::Request& request, httplib::Response& response) {
  if (!Authorised(request, response)) return;
  const std::string identity = request.get_param_value("identity");
  const std::optional<EndpointRecord> endpoint = store_.FindEndpoint(identity);
  if (!endpoint) return Refuse(request, response, 404, "no endpoint has the identity \"" + identity + "\"");
  Json::Value answer = EndpointJson(*endpoint, store_.ListChangesAfter(static_cast<uint64_t>(INT64_MAX), 1).newest);
  Json::Value& verdicts = answer["verdicts"] = Json::Value(Json::arrayValue);
  for (const Sighting& sighting : store_.SightingsBy(identity)) {
    Json::Value item(Json::objectValue);
    item["hash"] = ToHex(sighting.hash);
    // Null when the endpoint asked but there was no verdict to give it.
    item["verdict"] = sighting.fetched_verdict ? Json::Value(VerdictName(*sighting.fetched_verdict)) : Json::Value();
    item["last_ms"] = Json::UInt64(sighting.last_ms);
    item["queries"] = Json::UInt64(sighting.queries);
    verdicts.append(std::move(item));
  }
  response.status = 200;
  response.set_content(CompactJson(answer), kJsonType);
  Log(request, 200, "identity=" + identity);
}

// Revokes or restores an endpoint. A revocation also ends streams that are already open: their
// provider asks the store for it before it sends the next frame.
void PendraServer::HandleSetEndpoint(const httplib::Request& request, httplib::Response& response) {
  if (!Authorised(request, response)) return;
  const std::optional<Json::Value> body = JsonObject(request.body);
  if (!body) return Refuse(request, response, 400, "the body is not a JSON object");
  const Json::Value& identity = (*body)["identity"];
  if (!identity.isString() || identity.asString().empty()) {
    return Refuse(request, response, 400, "\"identity\" must be the endpoint's client identity");
  }
  // A missing member reads as null, which is no bool, so leaving "revoked" out is refused instead
  // of being taken as false.
  if (!(*body)["revoked"].isBool()) return Refuse(request, response, 400, "\"revoked\" must be true or false");
  const bool revoked = (*body)["revoked"].asBool();
  const std::string reason = (*body)["reason"].isString() ? (*body)["reason"].asString() : std::string();
  // Only a revocation needs a reason; a restore may come without one.
  if (revoked && reason.empty()) return Refuse(request, response, 400, "\"reason\" must say why the endpoint is revoked");
  Json::Value answer(Json::objectValue);
  answer["identity"] = identity.asString();
  answer["revoked"] = revoked;
  answer["changed"] = store_.SetEndpointRevoked(identity.asString(), revoked, reason, Now());
  response.status = 200;
  response.set_content(CompactJson(answer), kJsonType);
  Log(request, 200, "identity=" + identity.asString() + (revoked ? " revoked" : " restored"));
}

// Posts a file's current verdict to the endpoints that have asked about it. It throws when the
// store fails, and the callers differ in what they do then: the feed's callback turns that into a
// re-sync, while on the direct path it reaches the caller of ApplyVerdict.
void PendraServer::TellVerdictChange(const std::string& hash) {
  // The verdict as it is now: a feed tells of a change after it committed,
  // and a later change may have followed it.
  const std::optional<FileRecord> file = store_.FindFile(hash);
  // A change that finds no verdict any more has nothing to tell.
  if (!file || !file->verdict) return;
  Json::Value event(Json::objectValue);
  event["hash"] = ToHex(hash);
  event["verdict"] = VerdictName(*file->verdict);
  // CompactJson is not used here, because its newline would end the event's data line early;
  // HandleEvents adds the line ends itself.
  Json::StreamWriterBuilder compact;
  compact["indentation"] = "";
  const std::string text = Json::writeString(compact, event);
  for (const Sighting& sighting : store_.SightingsOf(hash)) events_->Post(sighting.endpoint, text);
}

// Guards the admin handlers and the metrics. On false the answer has been written and the handler
// must return. Without a configured token everything here is closed with 403, whereas an empty
// fleet token leaves the endpoints' side open.
bool PendraServer::Authorised(const httplib::Request& request, httplib::Response& response) {
  if (options_.admin_token.empty()) {
    Refuse(request, response, 403, "the admin API is closed: pendra-server runs without an admin token");
    return false;
  }
  const std::string header = request.get_header_value("Authorization");
  const std::string prefix = "Bearer ";
  // The prefix is compared first, so substr runs only on a header at least that long; on a shorter
  // one it would throw. The word "Bearer" must match with its case.
  if (header.compare(0, prefix.size(), prefix) != 0 ||
      !SameToken(header.substr(prefix.size()), options_.admin_token)) {
    response.set_header("WWW-Authenticate", "Bearer");
    Refuse(request, response, 401, "the admin API needs the admin token as \"Authorization: Bearer TOKEN\"");
    return false;
  }
  return true;
}

// Sets a verdict by hand. All the checks come before ApplyVerdict, so a refused request has
// changed nothing.
void PendraServer::HandleSetVerdict(const httplib::Request& request, httplib::Response& response) {
  if (!Authorised(request, response)) return;
  Json::Value body;
  Json::CharReaderBuilder builder;
  std::string errors;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  if (!reader->parse(request.body.data(), request.body.data() + request.body.size(), &body, &errors) ||
      !body.isObject()) {
    return Refuse(request, response, 400, "the body is not a JSON object");
  }
  // Digits in either case are taken, and the answer gives them back in lower case. A value that is
  // no string is refused like a malformed one.
  const std::optional<std::string> hash =
      body["hash"].isString() ? FromHex(body["hash"].asString()) : std::nullopt;
  if (!hash || hash->size() != kHashBytes) {
    return Refuse(request, response, 400, "\"hash\" must be the 64 hexadecimal digits of a SHA-256");
  }
  const std::optional<Verdict> verdict = ParseVerdict(body["verdict"]);
  if (!verdict) {
    return Refuse(request, response, 400, "\"verdict\" must be \"clean\", \"malicious\" or \"undetermined\"");
  }
  if (!body["reason"].isString() || body["reason"].asString().empty()) {
    return Refuse(request, response, 400, "\"reason\" must say why the verdict is set");
  }
  // "admin" is recorded as the source of the verdict and appears in the file's history.
  const bool changed = ApplyVerdict(*hash, *verdict, "admin", body["reason"].asString());
  Json::Value answer(Json::objectValue);
  answer["hash"] = ToHex(*hash);
  answer["verdict"] = VerdictName(*verdict);
  answer["changed"] = changed;
  Json::StreamWriterBuilder writer;
  writer["indentation"] = "";  // one line, as scripts read it
  response.status = 200;
  response.set_content(Json::writeString(writer, answer) + "\n", kJsonType);
  Log(request, 200, "hash=" + ToHex(*hash) + " verdict=" + VerdictName(*verdict));
}

// Stores first and tells afterwards, because TellVerdictChange reads the verdict back from the
// store. A verdict that changes nothing is not told again.
bool PendraServer::ApplyVerdict(const std::string& hash, Verdict verdict, const std::string& by,
                                const std::string& reason) {
  const bool changed = store_.SetVerdict(hash, verdict, by, reason, Now());
  if (changed) NotifyVerdict(hash);
  return changed;
}

void PendraServer::NotifyVerdict(const std::string& hash) {
  // With a feed, every node (this one too) tells its streams when the feed
  // brings the change, so that each change is told once.
  if (events_ && !options_.verdict_feed) TellVerdictChange(hash);
}

// For verdicts no operator set. The test for an existing verdict and the write are one call to the
// store, so an operator's verdict that comes first stands. False means a verdict was already
// there, and nothing is told or logged.
bool PendraServer::ApplyAutomaticVerdict(const std::string& hash, Verdict verdict, const std::string& by,
                                         const std::string& reason) {
  if (!store_.SetVerdictIfUnset(hash, verdict, by, reason, Now())) return false;
  NotifyVerdict(hash);
  // Log needs a request to describe and there is none here, so the line is written directly and is
  // plain text, not JSON.
  if (options_.log && !warming_up_) {
    options_.log("verdict hash=" + ToHex(hash) + " " + VerdictName(verdict) + " by " + by + ": " + reason);
  }
  return true;
}

// Shows how a file came to its verdict: the analyzers' results and the history of changes. A file
// the store does not know is no error and comes back with a null verdict and an empty source.
void PendraServer::HandleAnalyses(const httplib::Request& request, httplib::Response& response) {
  if (!Authorised(request, response)) return;
  const std::optional<std::string> hash = FromHex(request.get_param_value("hash"));
  // A missing parameter reads as empty text, which FromHex turns into zero bytes; the size check
  // is what refuses it.
  if (!hash || hash->size() != kHashBytes) {
    return Refuse(request, response, 400, "?hash= must be the 64 hexadecimal digits of a SHA-256");
  }
  // Indexed by the number of the outcome, so the order must follow the enumerators. The mask below
  // keeps the index within these four entries; a fifth outcome needs a longer table and another
  // mask.
  static const char* const kOutcomes[] = {"no match", "match", "failed", "timed out"};
  Json::Value answer(Json::objectValue);
  answer["hash"] = ToHex(*hash);
  const std::optional<FileRecord> file = store_.FindFile(*hash);
  answer["verdict"] = file && file->verdict ? Json::Value(VerdictName(*file->verdict)) : Json::Value();
  answer["verdict_source"] = file ? file->verdict_source : std::string();
  Json::Value& results = answer["results"] = Json::Value(Json::arrayValue);
  for (const AnalysisRecord& record : store_.AnalysesOf(*hash)) {
    Json::Value item(Json::objectValue);
    item["analyzer"] = record.analyzer;
    item["outcome"] = kOutcomes[static_cast<int>(record.outcome) & 3];
    item["match"] = record.match;
    item["asks_for"] = record.verdict;
    item["detail"] = record.detail;
    item["time_ms"] = Json::UInt64(record.time_ms);
    results.append(std::move(item));
  }
  Json::Value& history = answer["history"] = Json::Value(Json::arrayValue);
  for (const VerdictChange& change : store_.VerdictHistory(*hash)) {
    Json::Value item(Json::objectValue);
    // Null marks a change that found no verdict before it.
    item["old"] = change.old_verdict ? Json::Value(VerdictName(*change.old_verdict)) : Json::Value();
    item["new"] = VerdictName(change.new_verdict);
    item["by"] = change.by;
    item["reason"] = change.reason;
    item["time_ms"] = Json::UInt64(change.time_ms);
    history.append(std::move(item));
  }
  response.status = 200;
  response.set_content(CompactJson(answer), kJsonType);
  Log(request, 200, "hash=" + ToHex(*hash));
}

// Imports many hashes at once. The body is the list itself, so the list's name and the reason
// travel in the query, and the one reason goes with the whole import.
void PendraServer::HandleImportList(const httplib::Request& request, httplib::Response& response) {
  if (!Authorised(request, response)) return;
  const std::string list = request.get_param_value("list");
  if (list != "allow" && list != "deny") return Refuse(request, response, 400, "?list= must be \"allow\" or \"deny\"");
  const std::string reason = request.get_param_value("reason");
  if (reason.empty()) return Refuse(request, response, 400, "?reason= must say where the hashes come from");
  size_t imported = 0;
  // Only a list that cannot be read is answered with 400. Errors of the store are not caught here
  // and become a 500.
  try {
    imported = ImportHashList(store_, list == "allow" ? ListKind::allow : ListKind::deny, request.body, reason, Now());
  } catch (const std::invalid_argument& e) {
    return Refuse(request, response, 400, std::string("the hash list was not imported: ") + e.what());
  }
  Json::Value answer(Json::objectValue);
  answer["list"] = list;
  answer["imported"] = Json::UInt64(imported);
  response.status = 200;
  response.set_content(CompactJson(answer), kJsonType);
  Log(request, 200, "list=" + list + " imported=" + std::to_string(imported));
}

void PendraServer::HandleReloadRules(const httplib::Request& request, httplib::Response& response) {
  if (!Authorised(request, response)) return;
  // An empty text is success; anything else says why the new rules were turned down.
  const std::string problem = options_.reload_rules();
  if (!problem.empty()) return Refuse(request, response, 422, "the rules in use are kept: " + problem);
  SendText(response, 200, "reloaded\n");
  Log(request, 200, "rules reloaded");
}

// Puts one hash on a list or takes it off both. A removal tells in `changed` what the store
// reports, and needs no reason.
void PendraServer::HandleSetList(const httplib::Request& request, httplib::Response& response) {
  if (!Authorised(request, response)) return;
  const std::optional<Json::Value> body = JsonObject(request.body);
  if (!body) return Refuse(request, response, 400, "the body is not a JSON object");
  const std::optional<std::string> hash =
      (*body)["hash"].isString() ? FromHex((*body)["hash"].asString()) : std::nullopt;
  if (!hash || hash->size() != kHashBytes) {
    return Refuse(request, response, 400, "\"hash\" must be the 64 hexadecimal digits of a SHA-256");
  }
  const std::string list = (*body)["list"].isString() ? (*body)["list"].asString() : std::string();
  if (list != "allow" && list != "deny" && list != "none") {
    return Refuse(request, response, 400, "\"list\" must be \"allow\", \"deny\" or \"none\"");
  }
  Json::Value answer(Json::objectValue);
  answer["hash"] = ToHex(*hash);
  answer["list"] = list;
  if (list == "none") {
    answer["changed"] = store_.RemoveFromLists(*hash, Now());
  } else {
    // Checked before PutOnList, so an entry without a reason does not reach the store.
    if (!(*body)["reason"].isString() || (*body)["reason"].asString().empty()) {
      return Refuse(request, response, 400, "\"reason\" must say why the file is on the list");
    }
    store_.PutOnList(*hash, list == "allow" ? ListKind::allow : ListKind::deny, (*body)["reason"].asString(), Now());
    // A put is reported as a change even if the hash was on that list already.
    answer["changed"] = true;
  }
  response.status = 200;
  response.set_content(CompactJson(answer), kJsonType);
  Log(request, 200, "hash=" + ToHex(*hash) + " list=" + list);
}

void PendraServer::HandleGetLists(const httplib::Request& request, httplib::Response& response) {
  if (!Authorised(request, response)) return;
  Json::Value lists(Json::objectValue);
  for (const auto& [name, kind] : {std::pair<const char*, ListKind>{"allow", ListKind::allow}, {"deny", ListKind::deny}}) {
    // Made before the loop, so an empty list still appears as [] and both names are present in the
    // answer.
    Json::Value& entries = lists[name] = Json::Value(Json::arrayValue);
    for (const ListEntry& entry : store_.List(kind)) {
      Json::Value item(Json::objectValue);
      item["hash"] = ToHex(entry.hash);
      item["reason"] = entry.reason;
      item["added_ms"] = Json::UInt64(entry.added_ms);
      entries.append(std::move(item));
    }
  }
  response.status = 200;
  response.set_content(CompactJson(lists), kJsonType);
  Log(request, 200, "");
}

void PendraServer::HandleListFiles(const httplib::Request& request, httplib::Response& response) {
  if (!Authorised(request, response)) return;
  Json::Value files(Json::arrayValue);
  for (const FileRecord& file : store_.ListFiles()) {
    Json::Value entry(Json::objectValue);
    entry["hash"] = ToHex(file.hash);
    entry["first_seen_ms"] = Json::UInt64(file.first_seen_ms);
    entry["size"] = Json::UInt64(file.size);
    entry["submissions"] = file.submissions;
    // Set as an array first, so a file without names gives [] rather than null; the same holds for
    // the signers.
    entry["names"] = Json::Value(Json::arrayValue);
    for (const std::string& name : file.names) entry["names"].append(name);
    entry["signers"] = Json::Value(Json::arrayValue);
    for (const std::string& signer : file.signers) entry["signers"].append(signer);
    entry["verdict"] = file.verdict ? Json::Value(VerdictName(*file.verdict)) : Json::Value();
    entry["verdict_source"] = file.verdict_source;
    entry["verdict_time_ms"] = Json::UInt64(file.verdict_time_ms);
    // Asks the sample store once per file; without a sample store it is false.
    entry["sample"] = samples_ && samples_->Has(file.hash);
    files.append(std::move(entry));
  }
  Json::StreamWriterBuilder writer;
  // Indented over several lines, unlike the other JSON answers here, so it is not to be read line
  // by line.
  writer["indentation"] = "  ";
  response.status = 200;
  response.set_content(Json::writeString(writer, files) + "\n", kJsonType);
  Log(request, 200, "");
}

// Writes a request's log line through the caller's callback. It does nothing without one, during
// the warm-up, or on the accepting thread, whose request is the warm-up's own.
void PendraServer::Log(const httplib::Request& request, int http_status, const std::string& detail) const {
  if (!options_.log || warming_up_ || std::this_thread::get_id() == accepting_thread_.load()) return;
  // One object per line. Neither a header (the tokens travel in headers)
  // nor a body (samples) is ever in it; the path is without its query.
  Json::Value line(Json::objectValue);
  line["time_ms"] = Json::UInt64(Now());
  line["event"] = "request";
  line["kind"] = RequestKind(request.path);
  line["method"] = request.method;
  line["path"] = request.path;
  line["status"] = http_status;
  // Microseconds from routing to this call, so 0.0012 s is 1200. For an event stream that is the
  // time to subscribe; its full length goes into the metrics.
  line["us"] = Json::UInt64(static_cast<uint64_t>(SecondsSinceStart() * 1e6));
  if (!detail.empty()) line["detail"] = detail;
  Json::StreamWriterBuilder writer;
  writer["indentation"] = "";
  options_.log(Json::writeString(writer, line));
}

}  // namespace pendra::server
