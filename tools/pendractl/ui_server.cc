#include "tools/pendractl/ui_server.h"

#include <httplib.h>
#include <json/json.h>

#include <exception>
#include <memory>
#include <stdexcept>
#include <utility>

#include "framework/utils/platform/error_text.h"
#include "framework/utils/platform/last_error.h"
#include "framework/utils/platform/process_memory.h"
#include "framework/utils/platform/thread.h"
#include "framework/utils/platform/try_listen.h"
#include "framework/utils/text.h"
#include "tools/pendractl/entry_json.h"
#include "tools/pendractl/entry_state.h"
#include "tools/pendractl/export_chunks.h"
#include "tools/pendractl/file_digest.h"
#include "tools/pendractl/signal_record.h"
#include "tools/pendractl/ui_connection_queue.h"
#include "tools/pendractl/ui_entry_table.h"
#include "tools/pendractl/ui_assets.h"
#include "tools/pendractl/ui_token.h"

namespace pendractl {
namespace {

constexpr char kHost[] = "127.0.0.1";
constexpr char kTokenHeader[] = "X-Pendra-Token";
constexpr char kTextType[] = "text/plain; charset=utf-8";
constexpr char kJsonType[] = "application/json; charset=utf-8";
// Each connection has a thread (ui_connection_queue.h): 16 pages with
// their event streams and the browser's other connections to each.
constexpr size_t kMostConnections = 128;
constexpr size_t kMostEventStreams = 16;
constexpr int kListenBacklog = 512;
// A look at the store reads this many entries of the export at a time.
constexpr size_t kEntriesReadAtOnce = 1000;
// A change of more entries than this reaches the pages as a note to read
// their windows again.
constexpr size_t kMostChangesInAFrame = 500;
// The server's own push sweeps are told to the pages once a round lasts this long.
constexpr std::chrono::milliseconds kAnnounceSweepsFrom{1000};
// Proxies and browsers end a stream that stays silent for long.
constexpr std::chrono::seconds kKeepAliveEvery{15};
constexpr std::chrono::seconds kLookForClosedPagesEvery{1};
// The page posts a verdict and nothing longer.
constexpr size_t kMaxRequestBytes = 4096;

void SendText(httplib::Response& response, int status, const std::string& text) {
  response.status = status;
  response.set_content(text + "\n", kTextType);
}

// Empty indentation keeps the text on one line, which the event stream relies on: a line break
// inside an event's data would cut the field short.
std::string CompactJson(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  builder["emitUTF8"] = true;
  return Json::writeString(builder, value);
}

// httplib binds with port sharing, so a second server on a port already in
// use would share it instead of failing: a port that accepts a connection
// is taken.
bool PortTaken(uint16_t port) {
  httplib::Client probe(kHost, port);
  probe.set_connection_timeout(std::chrono::milliseconds(200));
  probe.set_read_timeout(std::chrono::milliseconds(200));
  const httplib::Result result = probe.Get("/");
  // Any response counts as taken, whatever its status. So does a server that accepts but stays
  // silent for 200 ms, since that is a read error and not a Connection error.
  return result || result.error() != httplib::Error::Connection;
}

std::string PageWithToken(const std::string& token) {
  const UiAsset* page = FindUiAsset("index.html");
  if (page == nullptr) throw std::logic_error("the page was not built into the program");
  std::string text = page->content;
  static const std::string kPlaceholder = "__TOKEN__";
  for (size_t at = text.find(kPlaceholder); at != std::string::npos; at = text.find(kPlaceholder, at)) {
    text.replace(at, kPlaceholder.size(), token);
    // Searching resumes behind the inserted token, so the loop ends even if a token contained the
    // placeholder.
    at += token.size();
  }
  return text;
}

// The verdict of a resolve request's body, or -1 when it names none.
int VerdictOf(const std::string& body) {
  Json::Value root;
  std::string errors;
  const std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
  // The object check must come first, because looking up a key in a JSON array or number throws in
  // jsoncpp. A missing key yields null, which fails isInt below; so does the string "2".
  if (!reader->parse(body.data(), body.data() + body.size(), &root, &errors) || !root.isObject()) return -1;
  const Json::Value& verdict = root["classification"];
  if (!verdict.isInt() || verdict.asInt() < 0 || verdict.asInt() > 3) return -1;
  return verdict.asInt();
}

// A handler runs once its request has been read whole: its connection is
// no longer one to evict for a new one.
httplib::Server::Handler Answering(httplib::Server::Handler handler) {
  return [handler = std::move(handler)](const httplib::Request& request, httplib::Response& response) {
    UiConnectionQueue::Serving();
    handler(request, response);
  };
}

// The calling thread's sweep ends at `token`'s cancellation while this lives.
class CancellableSweep {
 public:
  explicit CancellableSweep(std::shared_ptr<zel::threading::cancellation_token> token)
      : token_(std::move(token)), thread_(zel::platform::CurrentThreadId()) {
    zel::threading::ThreadCancellations::instance().add(thread_, token_);
  }
  ~CancellableSweep() { zel::threading::ThreadCancellations::instance().remove(thread_, token_); }
  CancellableSweep(const CancellableSweep&) = delete;
  CancellableSweep& operator=(const CancellableSweep&) = delete;

 private:
  const std::shared_ptr<zel::threading::cancellation_token> token_;
  const uint32_t thread_;
};

}  // namespace

// The page is built from options_.token because the parameter has been moved from by then. This
// depends on options_ being declared before page_ in the class.
UiServer::UiServer(zel::pendra::IPendraModule& module, UiServerOptions options)
    : module_(module), options_(std::move(options)), page_(PageWithToken(options_.token)) {}

UiServer::~UiServer() { Stop(); }

// Gives the real port only after Start has bound one; until then port_ is 0.
std::string UiServer::url() const {
  return "http://" + std::string(kHost) + ":" + std::to_string(port_.load()) + "/?token=" + options_.token;
}

void UiServer::Start() {
  if (server_) return;
  {
    std::lock_guard<std::mutex> lock(wake_mutex_);
    stopping_ = false;
  }
  auto server = std::make_unique<UiHttpServer>(options_.limits);
  server->new_task_queue = [this] { return new UiConnectionQueue(kMostConnections, warming_up_); };
  server->set_tcp_nodelay(true);
  server->set_payload_max_length(kMaxRequestBytes);
  // On every answer, refusals and errors included.
  server->set_default_headers({
      {"Content-Security-Policy", "default-src 'self'; frame-ancestors 'none'; base-uri 'none'; form-action 'none'"},
      {"X-Content-Type-Options", "nosniff"},
      {"Cache-Control", "no-store"},
      {"Referrer-Policy", "no-referrer"},
      {"X-Frame-Options", "DENY"},
  });
  Route(*server);

  int bound = -1;
  if (options_.port == 0) {
    bound = server->bind_to_any_port(kHost);
  } else if (!PortTaken(options_.port) && server->bind_to_port(kHost, options_.port)) {
    bound = options_.port;
  }
  if (bound <= 0) {
    uint32_t reason = zel::platform::TryListen(kHost, options_.port);
    // The probe found a server there, or it was taken and freed again.
    if (reason == zel::platform::kErrorSuccess) reason = zel::platform::kErrorAddressInUse;
    throw std::runtime_error("cannot listen on " + std::string(kHost) + ":" + std::to_string(options_.port) + ": " +
                             zel::platform::ErrorText(reason));
  }
  port_ = static_cast<uint16_t>(bound);
  // Connections that come faster than the accepting thread takes them
  // would otherwise wait a second each for the client's next try. Without
  // it the server still serves, only slower under a burst.
  server->WidenBacklog(kListenBacklog);

  connections_.push_back(module_.ConnectFileAdded([this](const zel::pendra::EntryRef& entry, const std::wstring& path) {
    Json::Value record = SignalRecord("file_added", *entry);
    record["path"] = zel::to_narrow(path);
    OnSignal(record);
  }));
  connections_.push_back(module_.ConnectFileEnabled(
      [this](const zel::pendra::EntryRef& entry) { OnSignal(SignalRecord("file_enabled", *entry)); }));
  connections_.push_back(module_.ConnectFileResolved(
      [this](const zel::pendra::EntryRef& entry, zel::pendra::Classification classification) {
        Json::Value record = SignalRecord("file_resolved", *entry);
        AddClassification(classification, &record);
        OnSignal(record);
      }));
  connections_.push_back(module_.ConnectFileRemoved(
      [this](const zel::pendra::EntryRef& entry) { OnSignal(SignalRecord("file_removed", *entry)); }));
  connections_.push_back(module_.ConnectFileTimedOut(
      [this](const zel::pendra::EntryRef& entry) { OnSignal(SignalRecord("file_timed_out", *entry)); }));

  server_ = std::move(server);
  warming_up_ = true;
  listener_ = std::thread([this] { server_->listen_after_bind(); });
  // httplib's stop does nothing before the accept loop runs; Stop must not
  // come too early.
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // See ui_connection_queue.h: the page, an event stream, and a POST with a
  // body that asks for no action walk every path of a request; if they
  // fail, nothing but the warm-up is lost.
  httplib::Client(kHost, port_).Get("/?token=" + options_.token);
  httplib::Client(kHost, port_).Get("/api/events?token=" + options_.token);
  httplib::Client(kHost, port_).Post("/api/entries/-/none", {{kTokenHeader, options_.token}}, "{}", kJsonType);
  warming_up_ = false;
  notifier_ = std::thread([this] { Notify(); });
}

void UiServer::Stop() {
  if (!server_) return;
  {
    std::lock_guard<std::mutex> lock(wake_mutex_);
    stopping_ = true;
  }
  sweeps_stopped_->cancel();
  wake_.notify_all();
  looked_.notify_all();
  notifier_.join();
  // The streams end first, and every wait for a request: each holds a
  // thread that the server's stop waits for.
  events_.Close();
  server_->StopReading();
  server_->stop();
  listener_.join();
  server_.reset();
  connections_.clear();
}

void UiServer::Route(UiHttpServer& server) {
  server.set_pre_routing_handler([this](const httplib::Request& request, httplib::Response& response) {
    return Admit(request, response) ? httplib::Server::HandlerResponse::Unhandled
                                    : httplib::Server::HandlerResponse::Handled;
  });
  server.Get("/", Answering([this](const httplib::Request&, httplib::Response& response) {
    response.set_content(page_, FindUiAsset("index.html")->content_type);
  }));
  server.Get(R"(/(style\.css|app\.js|favicon\.svg))", Answering([](const httplib::Request& request, httplib::Response& response) {
    const UiAsset* asset = FindUiAsset(request.matches[1]);
    response.set_content(asset->content, asset->content_type);
  }));
  server.Get("/api/entries", Answering([this](const httplib::Request&, httplib::Response& response) {
    LookNow();
    response.set_content(table_.All(), kJsonType);
  }));
  server.Get("/api/page", Answering([this](const httplib::Request& request, httplib::Response& response) {
    ServePage(request, response);
  }));
  server.Get("/api/events",
             Answering([this](const httplib::Request&, httplib::Response& response) { ServeEvents(response); }));
  server.Post(R"(/api/entries/([^/]*)/([^/]*))",
              Answering([this](const httplib::Request& request, httplib::Response& response) { Act(request, response); }));
  server.Post("/api/push", Answering([this](const httplib::Request&, httplib::Response& response) {
    try {
      Sweep(true);
    } catch (const zel::threading::canceled_exception&) {
      SendText(response, 503, "the push was cut short: pendractl ui is stopping");
      return;
    }
    response.set_content("{\"done\":\"push\"}", kJsonType);
  }));
  server.set_error_handler([](const httplib::Request& request, httplib::Response& response) {
    if (response.status == 404 && response.body.empty()) SendText(response, 404, "no such page: " + request.path);
  });
  server.set_exception_handler([](const httplib::Request&, httplib::Response& response, std::exception_ptr error) {
    std::string what = "an error of no known kind";
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      what = e.what();  // the module is loaded while the server runs
    } catch (...) {
    }
    SendText(response, 500, what);
  });
}

bool UiServer::Admit(const httplib::Request& request, httplib::Response& response) const {
  const std::string port = std::to_string(port_.load());
  const std::string host = request.get_header_value("Host");
  if (host != kHost + (":" + port) && host != "localhost:" + port) {
    SendText(response, 403, "this server answers requests for 127.0.0.1:" + port + " only");
    return false;
  }
  const bool post = request.method != "GET" && request.method != "HEAD";
  // The condition groups as (has_header || post). A header, when present, wins: a GET with a wrong
  // header and a right query parameter is refused.
  const std::string given = request.has_header(kTokenHeader) || post ? request.get_header_value(kTokenHeader)
                                                                     : request.get_param_value("token");
  if (!IsUiToken(given, options_.token)) {
    SendText(response, 401,
             post ? "the token must be in the X-Pendra-Token header" : "open the address that pendractl ui printed");
    return false;
  }
  return true;
}

void UiServer::ServeEvents(httplib::Response& response) {
  // A page that opens sees the store as it is now: the snapshot at once,
  // what changed since in the frames after it. The look at the store is the
  // notification thread's, so that the memory of a full export stays with
  // one thread rather than with each connection's.
  if (events_.has_snapshot()) {
    WakeToRefresh();
  } else {
    Refresh();  // the warm-up, on the accepting thread
  }
  UiEventHub::Subscription subscription = events_.Subscribe(kMostEventStreams);
  if (!subscription) {
    SendText(response, 503, "too many pages are open");
    return;
  }
  auto quiet_since = std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::now());
  response.set_chunked_content_provider(
      "text/event-stream",
      [this, subscription, quiet_since](size_t offset, httplib::DataSink& sink) {
        static const std::string kRetry = "retry: 2000\n\n";
        if (offset == 0 && !sink.write(kRetry.data(), kRetry.size())) return false;
        std::string frame;
        switch (events_.Next(subscription, kLookForClosedPagesEvery, &frame)) {
          case UiEventHub::Outcome::kFrame:
            if (!sink.write(frame.data(), frame.size())) return false;
            *quiet_since = std::chrono::steady_clock::now();
            // The warm-up's stream (ui_connection_queue.h) ends after its first frame.
            if (warming_up_) sink.done();
            return true;
          case UiEventHub::Outcome::kTimedOut: {
            // A page that was closed gives its place to the next one soon,
            // not at the next frame.
            if (!sink.is_writable()) return false;
            if (std::chrono::steady_clock::now() - *quiet_since < kKeepAliveEvery) return true;
            *quiet_since = std::chrono::steady_clock::now();
            static const std::string kKeepAlive = ": keep-alive\n\n";
            return sink.write(kKeepAlive.data(), kKeepAlive.size());
          }
          case UiEventHub::Outcome::kClosed:
            break;
        }
        sink.done();
        return true;
      },
      [this, subscription](bool) { events_.Unsubscribe(subscription); });
}

// Action, hash, verdict and entry are checked in that order, and the module is asked to change
// something only after all of them pass.
void UiServer::Act(const httplib::Request& request, httplib::Response& response) {
  const std::string hash_text = request.matches[1];
  const std::string action = request.matches[2];
  if (action != "enable" && action != "resolve" && action != "remove") {
    SendText(response, 404, "unknown action " + action + " (enable, resolve, remove)");
    return;
  }
  zel::pendra::Hash hash;
  try {
    hash = ParseHash(hash_text);
  } catch (const InputError& e) {
    SendText(response, 400, e.what());
    return;
  }
  int verdict = -1;
  if (action == "resolve" && (verdict = VerdictOf(request.body)) < 0) {
    SendText(response, 400,
             "bad verdict: the body must be {\"classification\": N}, N 0 undetermined, 1 clean, 2 malicious or "
             "3 suspicious");
    return;
  }
  if (!module_.FindEntry(hash)) {
    SendText(response, 404, "no entry for " + hash_text);
    return;
  }
  if (action == "enable") {
    module_.EnableFile(hash);
  } else if (action == "resolve") {
    // VerdictOf has limited the number to 0..3 before this cast.
    module_.ResolveFile(hash, static_cast<zel::pendra::Classification>(verdict));
  } else {
    module_.RemoveFile(hash);
  }
  Json::Value done(Json::objectValue);
  done["done"] = action;
  done["hash"] = HashText(hash);
  response.set_content(CompactJson(done), kJsonType);
}

void UiServer::ServePage(const httplib::Request& request, httplib::Response& response) {
  UiEntryTable::Query query;
  auto number = [&](const char* name, size_t* value) {
    if (!request.has_param(name)) return true;
    const std::string text = request.get_param_value(name);
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    *value = static_cast<size_t>(std::stoul(text));
    return true;
  };
  if (!number("offset", &query.offset) || !number("limit", &query.limit)) {
    SendText(response, 400, "offset and limit must be numbers");
    return;
  }
  if (!UiEntryTable::SortByName(request.get_param_value("sort"), &query.sort)) {
    SendText(response, 400, "unknown sort " + request.get_param_value("sort") + " (captured, state, verdict)");
    return;
  }
  const std::string order = request.get_param_value("order");
  if (order != "" && order != "asc" && order != "desc") {
    SendText(response, 400, "unknown order " + order + " (asc, desc)");
    return;
  }
  // Captures read newest first; states and verdicts in their own order.
  query.reversed = order == (query.sort == UiEntryTable::Sort::kCaptured ? "asc" : "desc");
  query.state = request.get_param_value("state");
  if (!query.state.empty() && !UiEntryTable::IsStateName(query.state)) {
    SendText(response, 400, "unknown state " + query.state + " (waiting, submitted, on server, resolved, timed out)");
    return;
  }
  query.text = request.get_param_value("q");
  // The notification thread keeps the table up to date from the first look on.
  if (!events_.has_snapshot()) Refresh();
  response.set_content(table_.Page(query), kJsonType);
}

void UiServer::Refresh() {
  std::lock_guard<std::mutex> lock(refresh_mutex_);
  UiEntryTable::Changes changes;
  {
    // The module's objects and the records of every entry would each take
    // several times the text: they are made a run of entries at a time.
    const std::wstring text = module_.WriteEntriesToJson();
    ExportChunks chunks(text);
    std::wstring chunk;
    std::vector<zel::pendra::EntryRef> entries;
    size_t next = 0;
    changes = table_.Update([&](Json::Value* record) {
      while (next == entries.size()) {
        entries.clear();
        next = 0;
        if (!chunks.Next(kEntriesReadAtOnce, &chunk)) return false;
        entries = module_.ReadEntriesFromJson(chunk);
      }
      *record = EntryRecord(*entries[next]);
      entries[next++].reset();
      return true;
    });
  }
  // What the look allocated goes back to the system whichever thread looked
  // (the allocator would keep it for good).
  zel::platform::ReturnFreeMemory();
  if (changes.empty() && events_.has_snapshot()) return;
  const std::string summary = table_.Summary();
  std::string frame;
  if (events_.subscribers() > 0) {
    frame = summary.substr(0, summary.size() - 1);
    if (changes.changed.size() > kMostChangesInAFrame) {
      // The pages read their windows again rather than take a frame of
      // most of the store.
      frame += ",\"many\":true}";
    } else {
      frame += ",\"changed\":[";
      for (size_t i = 0; i < changes.changed.size(); ++i) frame += (i > 0 ? "," : "") + changes.changed[i];
      frame += "],\"removed\":[";
      for (size_t i = 0; i < changes.removed.size(); ++i) frame += (i > 0 ? ",\"" : "\"") + changes.removed[i] + '"';
      frame += "]}";
    }
  }
  events_.PublishChanges(summary, frame);
}

// Runs on whichever thread raised the signal. It leaves the export to the notification thread, so
// the store is not read from inside the module's own callback.
void UiServer::OnSignal(const Json::Value& record) {
  events_.Publish("signal", CompactJson(record));
  WakeToRefresh();
}

void UiServer::LookNow() {
  std::unique_lock<std::mutex> lock(wake_mutex_);
  const uint64_t wanted = ++looks_asked_;
  refresh_wanted_ = true;
  wake_.notify_all();
  looked_.wait(lock, [&] { return stopping_ || looks_done_ >= wanted; });
}

void UiServer::WakeToRefresh() {
  {
    std::lock_guard<std::mutex> lock(wake_mutex_);
    // Set under the mutex so that the wake-up cannot fall between the thread's check and its
    // sleep. Several signals before the next round share one refresh.
    refresh_wanted_ = true;
  }
  wake_.notify_all();
}

std::chrono::milliseconds UiServer::Sweep(bool announce) {
  const auto started = std::chrono::steady_clock::now();
  const CancellableSweep cancellable(sweeps_stopped_);
  if (!announce) {
    module_.OnPushNotification();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  }
  events_.Publish("sweep", "{\"running\":true}");
  struct Told {
    UiEventHub& events;
    std::chrono::steady_clock::time_point started;
    std::chrono::milliseconds took{0};
    // Also when the module throws: the pages must not show a sweep for ever.
    ~Told() {
      took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
      events.Publish("sweep", "{\"running\":false,\"milliseconds\":" + std::to_string(took.count()) + "}");
    }
  } told{events_, started};
  module_.OnPushNotification();
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
}

void UiServer::Notify() {
  using Clock = std::chrono::steady_clock;
  Clock::time_point next_push = Clock::now();
  std::chrono::milliseconds last_round{0};
  for (;;) {
    bool push = false;
    uint64_t looks_taken = 0;
    {
      std::unique_lock<std::mutex> lock(wake_mutex_);
      wake_.wait_until(lock, next_push, [this] { return stopping_ || refresh_wanted_; });
      if (stopping_) return;
      refresh_wanted_ = false;
      push = Clock::now() >= next_push;
      looks_taken = looks_asked_;
    }
    // The module keeps its own errors in its log; a failed round is tried
    // again at the next.
    try {
      if (push) {
        // The sweep and the look at the store after it: what a round costs.
        const Clock::time_point started = Clock::now();
        next_push = started + options_.interval;
        // Short rounds come and go unannounced: a page hears nothing of a
        // push that changes nothing it shows.
        Sweep(last_round >= kAnnounceSweepsFrom);
        Refresh();
        last_round = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
        next_push = Clock::now() + NextSweepIn(options_.interval, last_round, options_.sweep_multiple);
      } else {
        Refresh();
      }
    } catch (const zel::threading::canceled_exception&) {
      return;  // Stop cut the sweep short
    } catch (const std::exception& e) {
      Json::Value error(Json::objectValue);
      error["error"] = e.what();
      events_.Publish("failure", CompactJson(error));
    }
    {
      std::lock_guard<std::mutex> lock(wake_mutex_);
      looks_done_ = looks_taken;
    }
    looked_.notify_all();
  }
}

}  // namespace pendractl
