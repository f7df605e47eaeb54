// The analyst's console, served by pendra-server under /console: sign-in
// with an account of the store, pages of the files waiting, a file's page
// with the verdict form, the allow and deny lists, the endpoints and what
// each was told (revoked or restored by an admin), the audit log, and the
// accounts (an admin's page).
//
// Sessions: a cookie (HttpOnly, SameSite=Strict, Secure behind TLS) whose
// token the store keeps only as a digest; a session ends after
// `session_idle_ms` without a request and `session_max_ms` after sign-in.
// Every change is a POST that must carry the session's CSRF token and come
// from the console's own origin (Origin and Sec-Fetch-Site, where the
// browser sends them); a viewer's change is refused with 403, and so is an
// analyst's change of accounts or endpoints: those are an admin's. The last
// admin can be neither demoted nor removed. Repeated
// failed sign-ins lock the account (login_lockout.h). Every change and
// every sign-in, refused or not, goes to the audit log.
//
// Threads: Register once before the server starts; the handlers run on the
// server's workers and share nothing but the store.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "server/console/login_lockout.h"
#include "server/console/pages.h"
#include "server/console/roles.h"
#include "server/store/store.h"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace pendra::server::console {

struct ConsoleOptions {
  bool secure_cookie = false;  // the console is reached over TLS (through a proxy)
  uint64_t session_idle_ms = 30 * 60'000;
  uint64_t session_max_ms = 12 * 3'600'000;
  LockoutPolicy lockout;
};

// Sets a verdict as the admin API does (the store, the history, and the
// endpoints told at once); true when it changed.
using VerdictSetter = std::function<bool(const std::string& hash, Verdict verdict, const std::string& by,
                                         const std::string& reason)>;

class Console {
 public:
  Console(Store& store, ConsoleOptions options, std::function<uint64_t()> now_ms, VerdictSetter set_verdict);

  void Register(httplib::Server& server);

 private:
  struct Session;
  // The signed-in session of the request, or nullopt (and the answer sent:
  // a redirect to the sign-in page).
  std::optional<Session> SignedIn(const httplib::Request& request, httplib::Response& response);
  // For a POST: false (and 403 sent) unless it comes from the console's own
  // origin and carries the session's CSRF token.
  bool SameOriginChange(const httplib::Request& request, httplib::Response& response, const Session* session);

  void ShowLogin(const httplib::Request& request, httplib::Response& response);
  void Login(const httplib::Request& request, httplib::Response& response);
  void Logout(const httplib::Request& request, httplib::Response& response);
  void ShowQueue(const httplib::Request& request, httplib::Response& response);
  void ShowFile(const httplib::Request& request, httplib::Response& response);
  void SetFileVerdict(const httplib::Request& request, httplib::Response& response);
  void ShowLists(const httplib::Request& request, httplib::Response& response);
  void ChangeLists(const httplib::Request& request, httplib::Response& response);
  void ShowEndpoints(const httplib::Request& request, httplib::Response& response);
  void ChangeEndpoint(const httplib::Request& request, httplib::Response& response);
  void ShowAudit(const httplib::Request& request, httplib::Response& response);
  void ShowAccounts(const httplib::Request& request, httplib::Response& response);
  void ChangeAccounts(const httplib::Request& request, httplib::Response& response);

  // False (and 403 sent, a refused change of `target` audited) unless the
  // session's role allows `action`; `refusal` is the page's message.
  bool Permits(const httplib::Request& request, httplib::Response& response, const Session& session, Action action,
               const std::string& target, const char* refusal);
  std::vector<EndpointView> EndpointViews();
  std::vector<AccountView> AccountViews();
  std::optional<std::string> NameTakenAnyCase(const std::string& name);

  // Everything the store knows of `file`, for its page.
  FileView ViewOf(const FileRecord& file);
  void Audit(const std::string& actor, const std::string& action, const std::string& target,
             const std::string& detail);

  Store& store_;
  const ConsoleOptions options_;
  const std::function<uint64_t()> now_ms_;
  const VerdictSetter set_verdict_;
};

}  // namespace pendra::server::console
