// The web server of `pendractl ui`: a page of the store's entries for the
// machine's own browser, on 127.0.0.1 only, with live updates and the
// module's actions.
//
//   GET  /?token=T                 the page (index.html, style.css, app.js)
//   GET  /api/entries              the entries: a JSON array of EntryRecord
//   GET  /api/page                 a window of them, filtered and sorted:
//                                  ?offset=N&limit=N (at most 500)
//                                  &sort=captured|state|verdict&order=asc|desc
//                                  &state=STATE&q=WORDS (UiEntryTable::Page)
//   GET  /api/events               server-sent events: "snapshot" (the
//                                  version and the counts by state) at once,
//                                  "changes" (the records that changed, the
//                                  hashes that left, the new counts) whenever
//                                  the store changes, and "signal" (each
//                                  signal of the module, as SignalRecord
//                                  gives it)
//   POST /api/entries/HASH/enable  EnableFile
//   POST /api/entries/HASH/resolve ResolveFile; body {"classification": 0..3}
//   POST /api/entries/HASH/remove  RemoveFile
//   POST /api/push                 OnPushNotification; it comes as "sweep"
//                                  events {"running":true}, then
//                                  {"running":false,"milliseconds":N}, and
//                                  so do the server's own pushes once a
//                                  round of them lasts a second or more;
//                                  503 when Stop cuts it short
//
// Any user of the machine can reach 127.0.0.1, and any site the browser
// opens can send requests to it: every request must carry the run's token
// (the "token" query parameter or the X-Pendra-Token header; a POST the
// header, which a cross-site form cannot set) and name 127.0.0.1:PORT or
// localhost:PORT as its Host (a foreign name that resolves to 127.0.0.1
// reaches no data). 401 without the token, 403 for another Host, 400 for a
// bad hash or verdict, 404 for no such entry, page or action.
//
// Besides what the page asks for, a thread of the server sends a push
// notification every `interval` (so that verdicts arriving at the incident
// server show up) and looks at the store after each and after every signal
// (so that captures by other processes show up).
//
// Threads: Start, Stop and destruction from one thread; the module must
// outlive the server.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <json/value.h>

#include "tools/pendractl/sweep_pacing.h"
#include "tools/pendractl/ui_entry_table.h"
#include "tools/pendractl/ui_event_hub.h"
#include "tools/pendractl/ui_http_server.h"
#include "framework/utils/threading/cancellation.h"
#include "zel/pendra/pendra_module.h"

namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

namespace pendractl {

struct UiServerOptions {
  uint16_t port = 0;  // 0: any free port
  std::chrono::milliseconds interval{2000};
  unsigned sweep_multiple = kDefaultSweepMultiple;  // sweep_pacing.h
  std::string token;  // NewUiToken()
  UiHttpLimits limits;
};

class UiServer {
 public:
  UiServer(zel::pendra::IPendraModule& module, UiServerOptions options);
  ~UiServer();  // stops

  UiServer(const UiServer&) = delete;
  UiServer& operator=(const UiServer&) = delete;

  // Listens on 127.0.0.1 and serves from threads of its own; once for the
  // server's life (Stop ends its event streams for good). Throws
  // std::runtime_error "cannot listen on 127.0.0.1:PORT: reason".
  void Start();
  // Ends the event streams, stops listening and waits for the requests
  // under way and the notification thread. A push sweep under way ends
  // before its next entry; the one entry it is checking may still wait for
  // the incident service (as long as the module's time-outs allow).
  // Idempotent.
  void Stop();

  uint16_t port() const { return port_; }
  // The page's address with the token: what the user opens.
  std::string url() const;

 private:
  void Route(UiHttpServer& server);
  // Whether the request may go on; otherwise *response holds the refusal.
  bool Admit(const httplib::Request& request, httplib::Response& response) const;
  void ServeEvents(httplib::Response& response);
  void Act(const httplib::Request& request, httplib::Response& response);
  // Looks at the store; what changed goes to the pages.
  void Refresh();
  void ServePage(const httplib::Request& request, httplib::Response& response);
  void Notify();  // the notification thread
  void WakeToRefresh();
  // Has the notification thread look at the store, and waits for it.
  void LookNow();
  void OnSignal(const Json::Value& record);
  // A push notification, if `announce` told to the pages as a "sweep"
  // event before and after; how long it took. Throws
  // zel::threading::canceled_exception when Stop ends it.
  std::chrono::milliseconds Sweep(bool announce);

  zel::pendra::IPendraModule& module_;
  const UiServerOptions options_;
  const std::string page_;  // index.html with the token in its links
  UiEventHub events_;
  UiEntryTable table_;
  std::vector<zel::pendra::Connection> connections_;

  std::mutex refresh_mutex_;  // one export at a time, published in order

  std::mutex wake_mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;       // under wake_mutex_
  bool refresh_wanted_ = false;  // under wake_mutex_
  std::condition_variable looked_;
  uint64_t looks_asked_ = 0;  // under wake_mutex_
  uint64_t looks_done_ = 0;   // under wake_mutex_

  // Cancels the sweeps at Stop (the module looks before every entry).
  const std::shared_ptr<zel::threading::simple_cancellation_token> sweeps_stopped_ =
      std::make_shared<zel::threading::simple_cancellation_token>();

  std::unique_ptr<UiHttpServer> server_;
  std::thread listener_;
  std::thread notifier_;
  std::atomic<bool> warming_up_{false};  // see ui_connection_queue.h
  std::atomic<uint16_t> port_{0};
};

}  // namespace pendractl
