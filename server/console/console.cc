/*
 * Answers the web console's requests: signing in and out, the queue of waiting files, verdicts,
 * the allow and deny lists, endpoints, accounts and the audit log. Past the login, a handler first
 * turns the session cookie into a Session; one that makes a change then checks where the request
 * came from, next the role where one is required, and then the fields, before it writes to the
 * store and the audit log. A helper that refuses has already filled in the response, so its caller
 * must return at once. Sessions, roles and failed logins are read from the store for each request.
 */
#include "server/console/console.h"

#include <httplib.h>

#include <algorithm>
#include <optional>

#include "server/console/pages.h"
#include "server/console/password_hash.h"
#include "server/console/roles.h"
#include "server/console/session_secrets.h"
#include "server/protocol/hex_text.h"

namespace pendra::server::console {
namespace {

constexpr char kHtmlType[] = "text/html; charset=utf-8";
// Counted in bytes, not characters: a reason of 600 two-byte UTF-8 letters is 1200 bytes and is
// refused. The messages below spell out "1000 bytes" by hand, so they must change along with this
// value.
constexpr size_t kMaxReasonBytes = 1000;
// Bounds the name typed at the login before it reaches the store or the audit log. It is wider
// than the 64 characters allowed to new accounts, so a longer name that is already in the store
// can still sign in.
constexpr size_t kMaxNameBytes = 200;
constexpr size_t kAuditShown = 500;

// No script, no framing, no other origin: the pages are forms and links.
void SetPageHeaders(httplib::Response& response) {
  response.set_header("Content-Security-Policy",
                      "default-src 'none'; style-src 'self'; img-src 'self' data:; form-action 'self'; "
                      "frame-ancestors 'none'; base-uri 'none'");
  response.set_header("X-Frame-Options", "DENY");
  response.set_header("X-Content-Type-Options", "nosniff");
  // "no-referrer" would make the browser send "Origin: null" with the
  // console's own forms, which the origin check must refuse.
  response.set_header("Referrer-Policy", "same-origin");
  response.set_header("Cache-Control", "no-store");
}

void SendPage(httplib::Response& response, int status, const std::string& html) {
  SetPageHeaders(response);
  response.status = status;
  response.set_content(html, kHtmlType);
}

void Redirect(httplib::Response& response, const std::string& to) {
  SetPageHeaders(response);
  // 303 makes the browser fetch the target with GET even after a POST, so reloading the page it
  // lands on does not send the form again.
  response.status = 303;
  response.set_header("Location", to);
}

// A field that is missing and one that was sent empty both give "", so callers need a single test
// for either.
std::string Field(const httplib::Request& request, const char* name) {
  return request.has_param(name) ? request.get_param_value(name) : std::string();
}

// A page number from a query, or 0 for anything that is none (or too big
// to be one).
size_t PageNumber(const std::string& text) {
  // Nine digits at most keep the sum below 1,000,000,000, so it cannot overflow even 32 bits. "12"
  // goes 0, 1, 12; "007" gives 7; "-1" and "1a" give 0.
  if (text.empty() || text.size() > 9) return 0;
  size_t number = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return 0;
    number = number * 10 + static_cast<size_t>(c - '0');
  }
  return number;
}

// "undetermined" is a real answer with the value 0, so callers must test whether the optional
// holds something, not whether the verdict is nonzero. The match is exact: "Clean" is no verdict.
std::optional<Verdict> VerdictFromText(const std::string& text) {
  if (text == "undetermined") return 0;
  if (text == "clean") return 1;
  if (text == "malicious") return 2;
  return std::nullopt;
}

// What the console lets an admin name a new account: plain characters
// that read the same in every page, log line and shell.
bool ValidNewAccountName(const std::string& name) {
  // Asked only when an account is created. The other account actions look the name up as it was
  // sent, so an existing account with a name outside this pattern can still be changed, unlocked
  // or removed.
  if (name.empty() || name.size() > 64) return false;
  for (const char c : name) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                       c == '_' || c == '-' || c == '@';
    if (!plain) return false;
  }
  return true;
}

std::optional<std::string> HashFromText(const std::string& text) {
  std::optional<std::string> hash = FromHex(text);
  // 32 bytes is the size of a SHA-256, written as 64 hexadecimal digits. The result holds the raw
  // bytes, the form the store is asked with; ToHex turns them back into text for the audit log.
  if (!hash || hash->size() != 32) return std::nullopt;
  return hash;
}

// The host part of an Origin ("https://console.example:8443" →
// "console.example:8443").
std::string OriginHost(const std::string& origin) {
  // The scheme is dropped because the Host header, which this is compared with, carries none. A
  // text without "://", such as the "null" a browser may send, comes back whole and then equals no
  // real host.
  const size_t scheme = origin.find("://");
  return scheme == std::string::npos ? origin : origin.substr(scheme + 3);
}

}  // namespace

// What a handler knows of the signed-in person during one request: the stored session, the part of
// it the pages are shown, and the role as a parsed value for permission checks. It is a copy made
// by SignedIn, so later changes in the store do not show in it.
struct Console::Session {
  ConsoleSession record;
  Viewer viewer;
  Role role = Role::viewer;
};

Console::Console(Store& store, ConsoleOptions options, std::function<uint64_t()> now_ms, VerdictSetter set_verdict)
    : store_(store), options_(std::move(options)), now_ms_(std::move(now_ms)), set_verdict_(std::move(set_verdict)) {}

// The handlers capture this, so the Console must outlive the server's use of them. httplib runs
// handlers on a pool of threads, so the store, the clock and the verdict setter may be called by
// several requests at once.
void Console::Register(httplib::Server& server) {
  using httplib::Request;
  using httplib::Response;
  server.Get("/console", [](const Request&, Response& response) { Redirect(response, "/console/"); });
  server.Get("/console/style.css", [](const Request&, Response& response) {
    SetPageHeaders(response);
    response.set_header("Cache-Control", "max-age=3600");
    response.set_content(StyleSheet(), "text/css; charset=utf-8");
  });
  server.Get("/console/login", [this](const Request& q, Response& r) { ShowLogin(q, r); });
  server.Post("/console/login", [this](const Request& q, Response& r) { Login(q, r); });
  server.Post("/console/logout", [this](const Request& q, Response& r) { Logout(q, r); });
  server.Get("/console/", [this](const Request& q, Response& r) { ShowQueue(q, r); });
  // The pattern lets only 64 hexadecimal digits through, and the file handlers rely on it: they
  // dereference the result of HashFromText without a test. Loosening the pattern here means adding
  // that test there.
  server.Get(R"(/console/files/([0-9a-fA-F]{64}))", [this](const Request& q, Response& r) { ShowFile(q, r); });
  server.Post(R"(/console/files/([0-9a-fA-F]{64})/verdict)",
              [this](const Request& q, Response& r) { SetFileVerdict(q, r); });
  server.Get("/console/lists", [this](const Request& q, Response& r) { ShowLists(q, r); });
  server.Post("/console/lists", [this](const Request& q, Response& r) { ChangeLists(q, r); });
  server.Get("/console/endpoints", [this](const Request& q, Response& r) { ShowEndpoints(q, r); });
  server.Post("/console/endpoints", [this](const Request& q, Response& r) { ChangeEndpoint(q, r); });
  server.Get("/console/audit", [this](const Request& q, Response& r) { ShowAudit(q, r); });
  server.Get("/console/accounts", [this](const Request& q, Response& r) { ShowAccounts(q, r); });
  server.Post("/console/accounts", [this](const Request& q, Response& r) { ChangeAccounts(q, r); });
}

// Stamps the entry with the console's own clock. The actor is the session's account where there is
// one; for a refused login it is merely the name that was typed, and for a login form from another
// origin it is empty.
void Console::Audit(const std::string& actor, const std::string& action, const std::string& target,
                    const std::string& detail) {
  store_.AppendAudit({now_ms_(), actor, action, target, detail});
}

// Returns the session behind the request's cookie, or nullopt after it has already answered with a
// redirect to the login page. Callers must then return without touching the response. The cookie
// holds the token itself while the store is searched by its digest.
std::optional<Console::Session> Console::SignedIn(const httplib::Request& request, httplib::Response& response) {
  const std::optional<std::string> token = SessionTokenFromCookies(request.get_header_value("Cookie"));
  const uint64_t now = now_ms_();
  if (token) {
    const std::string digest = TokenDigest(*token);
    std::optional<ConsoleSession> record = store_.FindSession(digest);
    // Two limits apply: the time since the last request and the time since the login, so steady
    // use cannot keep a session alive for ever. Both limits are inclusive: with an idle limit of
    // 1000 ms and a last request at 5000, one at 6000 passes and one at 6001 does not.
    if (record && now - record->last_seen_ms <= options_.session_idle_ms &&
        now - record->created_ms <= options_.session_max_ms) {
      // The account is read on every request and its role is not kept in the session, so a new
      // role counts from the next request on. A removed account, or a role text that RoleFromText
      // does not know, ends the session below.
      const std::optional<Account> account = store_.FindAccount(record->account);
      const std::optional<Role> role = account ? RoleFromText(account->role) : std::nullopt;
      if (role) {
        store_.TouchSession(digest, now);
        Session session{*record,
                        {account->name, account->role, record->csrf, Allows(*role, Action::set_verdict),
                         Allows(*role, Action::manage_accounts)},
                        *role};
        return session;
      }
    }
    // Reached with a record only when the session is too old or its account no longer usable; a
    // valid one has returned above. Deleting it means the same cookie finds nothing next time.
    if (record) store_.DeleteSession(digest);
  }
  Redirect(response, "/console/login");
  return std::nullopt;
}

// Decides whether a POST came from one of the console's own pages; if not, it records the refusal,
// answers 403 and returns false. The login passes a null session, as no token exists before
// signing in, so there the headers alone decide.
bool Console::SameOriginChange(const httplib::Request& request, httplib::Response& response,
                               const Session* session) {
  const std::string fetch_site = request.get_header_value("Sec-Fetch-Site");
  const std::string origin = request.get_header_value("Origin");
  // A header that is absent does not count against the request, since not every client sends both;
  // one that is present must agree. "same-site" and "none" are refused like "cross-site". The Host
  // must reach this server as the browser sent it: a proxy that rewrites it would make every form
  // with an Origin fail here.
  const bool cross_site = (!fetch_site.empty() && fetch_site != "same-origin") ||
                          (!origin.empty() && OriginHost(origin) != request.get_header_value("Host"));
  const bool token_ok = session == nullptr || SameSecret(Field(request, "csrf"), session->record.csrf);
  if (cross_site || !token_ok) {
    Audit(session ? session->viewer.account : std::string(), "change refused", request.path,
          cross_site ? "from another origin" : "without the page's token");
    SendPage(response, 403,
             MessagePage(session ? &session->viewer : nullptr, "Refused",
                         "This change did not come from a page of this console. Reload the page and try again."));
    return false;
  }
  return true;
}

FileView Console::ViewOf(const FileRecord& file) {
  return FileView{file, store_.SightingsOf(file.hash), store_.SubmissionsOf(file.hash), store_.AnalysesOf(file.hash),
                  store_.VerdictHistory(file.hash)};
}

void Console::ShowLogin(const httplib::Request&, httplib::Response& response) {
  SendPage(response, 200, LoginPage(""));
}

// The checks run in a fixed order: origin, lengths, account, lock, password. Each refusal gives
// the same status and text, so the page does not tell which check failed; the audit log does, save
// for the length check, which leaves no entry.
void Console::Login(const httplib::Request& request, httplib::Response& response) {
  if (!SameOriginChange(request, response, nullptr)) return;
  const std::string name = Field(request, "name");
  const std::string password = Field(request, "password");
  const uint64_t now = now_ms_();
  const std::string refused = "The account or the password is wrong, or the account is locked for a while.";
  // Cuts off overlong input before any lookup or hashing, so a huge password costs no hashing
  // work.
  if (name.empty() || name.size() > kMaxNameBytes || password.size() > kMaxPasswordBytes) {
    return SendPage(response, 401, LoginPage(refused));
  }
  std::optional<Account> account = store_.FindAccount(name);
  if (!account) {
    // Hashed all the same, so that the time of the answer does not tell
    // which accounts exist.
    static const std::string* const stand_in = new std::string(HashPassword("no such account"));
    PasswordMatches(*stand_in, password);
    Audit(name, "login refused", name, "no such account");
    return SendPage(response, 401, LoginPage(refused));
  }
  const FailedLogins failures{account->failed_logins, account->last_failure_ms};
  // Comes before the password check, so during a lock even the right password is refused, and
  // attempts made then do not add to the failure count.
  if (LockedUntil(failures, options_.lockout, now)) {
    Audit(name, "login refused", name, "locked after repeated failures");
    return SendPage(response, 401, LoginPage(refused));
  }
  if (!PasswordMatches(account->password_hash, password)) {
    // The new count is worked out first and then stored, and the same value tells the audit entry
    // whether this very failure brought on the lock.
    const FailedLogins after = AfterFailure(failures, options_.lockout, now);
    store_.SetFailedLogins(name, after.count, after.last_ms);
    Audit(name, "login refused", name,
          LockedUntil(after, options_.lockout, now) ? "wrong password; the account is now locked" : "wrong password");
    return SendPage(response, 401, LoginPage(refused));
  }
  if (account->failed_logins != 0) store_.SetFailedLogins(name, 0, 0);
  // Only here is the password at hand in plain form and known to be right, so this is the moment
  // to replace a hash that NeedsRehash no longer accepts.
  if (NeedsRehash(account->password_hash)) store_.SetPasswordHash(name, HashPassword(password));
  const SessionSecrets secrets = NewSessionSecrets();
  // The store gets the digest of the token and the browser the token itself, so a stored row
  // cannot be used as a cookie. SignedIn computes the same digest to find the row. Both times
  // start at now, so the idle and the total limit begin together.
  store_.CreateSession({TokenDigest(secrets.token), name, secrets.csrf, now, now});
  Audit(name, "login", name, "");
  response.set_header("Set-Cookie", SessionCookie(secrets.token, options_.secure_cookie));
  Redirect(response, "/console/");
}

void Console::Logout(const httplib::Request& request, httplib::Response& response) {
  // The session is needed before the origin check, which compares the form's token with the one
  // kept in it. Somebody whose session has ended is sent to the login page right here.
  const std::optional<Session> session = SignedIn(request, response);
  if (!session) return;
  if (!SameOriginChange(request, response, &*session)) return;
  store_.DeleteSession(session->record.token_digest);
  Audit(session->viewer.account, "logout", session->viewer.account, "");
  response.set_header("Set-Cookie", ExpiredSessionCookie(options_.secure_cookie));
  Redirect(response, "/console/login");
}

void Console::ShowQueue(const httplib::Request& request, httplib::Response& response) {
  const std::optional<Session> session = SignedIn(request, response);
  if (!session) return;
  // A page of the queue at a time, so that a store of many files waiting
  // is read and sent a hundred at a time. A page past the last shows the
  // last.
  QueueView view;
  view.page = std::max<size_t>(1, PageNumber(Field(request, "page")));
  view.waiting = store_.ListWaitingFiles(kQueuePageFiles, (view.page - 1) * kQueuePageFiles);
  // Rounds up: with 100 files a page, 250 waiting give (250 + 99) / 100 = 3 pages. An empty queue
  // still counts as one page, so page 1 exists and the test below cannot bring the page down to 0.
  view.pages = std::max<uint64_t>(1, (view.waiting.total + kQueuePageFiles - 1) / kQueuePageFiles);
  if (view.page > view.pages) {
    view.page = view.pages;
    // The first read was past the end, but it told the total. With 250 files waiting, page 9 read
    // from offset 800; it becomes page 3 and is read again from offset 200.
    view.waiting = store_.ListWaitingFiles(kQueuePageFiles, (view.page - 1) * kQueuePageFiles);
  }
  SendPage(response, 200, QueuePage(session->viewer, view));
}

void Console::ShowFile(const httplib::Request& request, httplib::Response& response) {
  const std::optional<Session> session = SignedIn(request, response);
  if (!session) return;
  const std::string hash = *HashFromText(request.matches[1]);
  const std::optional<FileRecord> file = store_.FindFile(hash);
  if (!file) {
    return SendPage(response, 404, MessagePage(&session->viewer, "Unknown file",
                                               "No endpoint submitted this file and it has no verdict."));
  }
  SendPage(response, 200, FilePage(session->viewer, ViewOf(*file), ""));
}

void Console::SetFileVerdict(const httplib::Request& request, httplib::Response& response) {
  const std::optional<Session> session = SignedIn(request, response);
  if (!session) return;
  if (!SameOriginChange(request, response, &*session)) return;
  const std::string hash = *HashFromText(request.matches[1]);
  // The role is checked before the file is looked up or the fields are read, so a viewer gets the
  // same refusal for a known and an unknown file.
  if (!Allows(session->role, Action::set_verdict)) {
    Audit(session->viewer.account, "change refused", ToHex(hash), "a viewer may not set verdicts");
    return SendPage(response, 403,
                    MessagePage(&session->viewer, "Refused", "A viewer may not set verdicts."));
  }
  std::optional<FileRecord> file = store_.FindFile(hash);
  const std::optional<Verdict> verdict = VerdictFromText(Field(request, "verdict"));
  const std::string reason = Field(request, "reason");
  std::string problem;
  // Only the first problem is reported, and the missing file must come first: without a file there
  // is no FilePage to show the message on, hence the 404 page instead. Past these checks both file
  // and verdict hold a value.
  if (!file) problem = "No endpoint submitted this file and it has no verdict.";
  else if (!verdict) problem = "Choose a verdict: clean, malicious or undetermined.";
  else if (reason.empty() || reason.size() > kMaxReasonBytes) problem = "Say why, in at most 1000 bytes.";
  if (!problem.empty()) {
    if (!file) return SendPage(response, 404, MessagePage(&session->viewer, "Unknown file", problem));
    return SendPage(response, 400, FilePage(session->viewer, ViewOf(*file), problem));
  }
  // A verdict takes two posts. The first, without "confirm", changes nothing and returns a page
  // that repeats the choice; the post with confirm=yes runs through all the checks above again,
  // since its fields come from the browser like any others.
  if (Field(request, "confirm") != "yes") {
    return SendPage(response, 200, ConfirmVerdictPage(session->viewer, *file, *verdict, reason));
  }
  // The verdict goes through the setter handed to the constructor, not straight to the store. The
  // "analyst:" prefix marks who decided, for example "analyst:adam". False means the file had this
  // verdict already, which is audited as unchanged.
  const bool changed = set_verdict_(hash, *verdict, "analyst:" + session->viewer.account, reason);
  Audit(session->viewer.account, "verdict", ToHex(hash),
        VerdictText(*verdict) + (changed ? "" : " (unchanged)") + ": " + reason);
  // Read again because the record fetched above still has the verdict from before the change.
  file = store_.FindFile(hash);
  SendPage(response, 200,
           FilePage(session->viewer, ViewOf(*file),
                    changed ? "The verdict is now " + VerdictText(*verdict) + "; the endpoints are told."
                            : "The verdict was already " + VerdictText(*verdict) + "."));
}

void Console::ShowLists(const httplib::Request& request, httplib::Response& response) {
  const std::optional<Session> session = SignedIn(request, response);
  if (!session) return;
  SendPage(response, 200,
           ListsPage(session->viewer, store_.List(ListKind::allow), store_.List(ListKind::deny), ""));
}

void Console::ChangeLists(const httplib::Request& request, httplib::Response& response) {
  const std::optional<Session> session = SignedIn(request, response);
  if (!session) return;
  if (!SameOriginChange(request, response, &*session)) return;
  if (!Allows(session->role, Action::edit_lists)) {
    Audit(session->viewer.account, "change refused", "lists", "a viewer may not edit the lists");
    return SendPage(response, 403, MessagePage(&session->viewer, "Refused", "A viewer may not edit the lists."));
  }
  const std::optional<std::string> hash = HashFromText(Field(request, "hash"));
  const std::string list = Field(request, "list");
  const std::string reason = Field(request, "reason");
  std::string message;
  int status = 200;
  // Taking a hash off the lists needs no reason, while putting it on one does. The last branch
  // therefore catches both an unknown list name and a reason that is missing or too long, and its
  // message covers the two.
  if (!hash) {
    message = "A hash is the 64 hexadecimal digits of a SHA-256.", status = 400;
  } else if (list == "none") {
    message = store_.RemoveFromLists(*hash, now_ms_()) ? "Removed from the lists." : "It was on no list.";
    Audit(session->viewer.account, "list", ToHex(*hash), "removed");
  } else if ((list == "allow" || list == "deny") && !reason.empty() && reason.size() <= kMaxReasonBytes) {
    store_.PutOnList(*hash, list == "allow" ? ListKind::allow : ListKind::deny, reason, now_ms_());
    message = "Put on the " + list + " list.";
    Audit(session->viewer.account, "list", ToHex(*hash), list + ": " + reason);
  } else {
    message = "Choose the allow or the deny list, and say why in at most 1000 bytes.", status = 400;
  }
  // Both lists are read after the change, so the page shows its result, also when the request was
  // refused with 400.
  SendPage(response, status,
           ListsPage(session->viewer, store_.List(ListKind::allow), store_.List(ListKind::deny), message));
}

std::vector<EndpointView> Console::EndpointViews() {
  std::vector<EndpointView> list;
  for (const EndpointRecord& endpoint : store_.ListEndpoints()) {
    EndpointView view;
    view.endpoint = endpoint.identity;
    view.last_ms = endpoint.last_seen_ms;
    view.revoked = endpoint.revoked_ms.has_value();
    view.revoked_reason = endpoint.revoked_reason;
    view.rules_cursor = endpoint.rules_cursor;
    for (const Sighting& sighting : store_.SightingsBy(endpoint.identity)) {
      ++view.files;
      // An endpoint that has not fetched a verdict is not the same as one that fetched
      // "undetermined" (0), so the optional is tested before its value. The four counts add up to
      // files: sightings with none, 1, 2 and 0 give 4 files, one in each count.
      if (!sighting.fetched_verdict) ++view.unanswered;
      else if (*sighting.fetched_verdict == 1) ++view.clean;
      else if (*sighting.fetched_verdict == 2) ++view.malicious;
      else ++view.undetermined;
    }
    list.push_back(std::move(view));
  }
  return list;
}

void Console::ShowEndpoints(const httplib::Request& request, httplib::Response& response) {
  const std::optional<Session> session = SignedIn(request, response);
  if (!session) return;
  SendPage(response, 200, EndpointsPage(session->viewer, EndpointViews(), ""));
}

// Returns true when the role allows the action. Otherwise it has already sent the 403 page and the
// caller must return. Only a POST is audited, as an attempted change; opening a page that the role
// may not see leaves no entry.
bool Console::Permits(const httplib::Request& request, httplib::Response& response, const Session& session,
                      Action action, const std::string& target, const char* refusal) {
  if (Allows(session.role, action)) return true;
  if (request.method == "POST") Audit(session.viewer.account, "change refused", target, refusal);
  SendPage(response, 403, MessagePage(&session.viewer, "Refused", refusal));
  return false;
}

void Console::ChangeEndpoint(const httplib::Request& request, httplib::Response& response) {
  const std::optional<Session> session = SignedIn(request, response);
  if (!session) return;
  if (!SameOriginChange(request, response, &*session)) return;
  if (!Permits(request, response, *session, Action::manage_endpoints, Field(request, "identity"),
               "Only an admin may revoke or restore endpoints.")) {
    return;
  }
  const std::string identity = Field(request, "identity");
  const std::string action = Field(request, "action");
  const std::string reason = Field(request, "reason");
  // An empty identity is not even looked up and ends in the same 404 as an unknown one.
  const std::optional<EndpointRecord> endpoint = identity.empty() ? std::nullopt : store_.FindEndpoint(identity);
  // Only endpoints the page lists: a typing error never enrolls a new one.
  if (!endpoint) {
    return SendPage(response, 404, EndpointsPage(session->viewer, EndpointViews(), "No endpoint has that identity."));
  }
  std::string message;
  int status = 200;
  if (action == "restore") {
    const bool changed = store_.SetEndpointRevoked(identity, false, "", now_ms_());
    Audit(session->viewer.account, "endpoint restored", identity, changed ? "" : "(unchanged)");
    message = changed ? identity + " is restored: its requests are answered again." : identity + " was not revoked.";
  } else if (action != "revoke") {
    message = "Choose to revoke or to restore the endpoint.", status = 400;
  } else if (Field(request, "confirm") != "yes") {
    // This comes before the check of the reason because ConfirmRevokePage is given none: the
    // reason counts only in the post that carries confirm=yes. A confirmed post without one gets
    // 400 and revokes nothing.
    return SendPage(response, 200, ConfirmRevokePage(session->viewer, identity));
  } else if (reason.empty() || reason.size() > kMaxReasonBytes) {
    message = "Say why, in at most 1000 bytes.", status = 400;
  } else {
    // False means the endpoint was revoked before. The attempt is still audited, with its reason
    // and "(unchanged)", so the log shows who asked.
    const bool changed = store_.SetEndpointRevoked(identity, true, reason, now_ms_());
    Audit(session->viewer.account, "endpoint revoked", identity, changed ? reason : reason + " (unchanged)");
    message = changed ? identity + " is revoked: its requests are refused from now on."
                      : identity + " was already revoked.";
  }
  SendPage(response, status, EndpointsPage(session->viewer, EndpointViews(), message));
}

void Console::ShowAudit(const httplib::Request& request, httplib::Response& response) {
  const std::optional<Session> session = SignedIn(request, response);
  if (!session) return;
  SendPage(response, 200, AuditPage(session->viewer, store_.ListAudit(kAuditShown)));
}

std::vector<AccountView> Console::AccountViews() {
  // One reading of the clock serves all rows, so the locks of all accounts are judged at the same
  // moment.
  const uint64_t now = now_ms_();
  std::vector<AccountView> views;
  for (const Account& account : store_.ListAccounts()) {
    views.push_back({account.name, account.role, account.created_ms, account.failed_logins,
                     LockedUntil({account.failed_logins, account.last_failure_ms}, options_.lockout, now)});
  }
  return views;
}

// The account whose name differs from `name` in case alone, if any: "Adam"
// beside "adam" would read as one person in the audit log.
std::optional<std::string> Console::NameTakenAnyCase(const std::string& name) {
  // Folds only A to Z, which is enough because new names are limited to ASCII. An exact match
  // counts as taken too, and the name is returned as it is stored: asking for "adam" beside "Adam"
  // gives "Adam" for the message.
  const auto lower = [](std::string text) {
    for (char& c : text) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
  };
  const std::string wanted = lower(name);
  for (const Account& account : store_.ListAccounts()) {
    if (lower(account.name) == wanted) return account.name;
  }
  return std::nullopt;
}

void Console::ShowAccounts(const httplib::Request& request, httplib::Response& response) {
  const std::optional<Session> session = SignedIn(request, response);
  if (!session) return;
  if (!Permits(request, response, *session, Action::manage_accounts, Field(request, "name"),
               "Only an admin may manage accounts.")) {
    return;
  }
  SendPage(response, 200, AccountsPage(session->viewer, AccountViews(), ""));
}

void Console::ChangeAccounts(const httplib::Request& request, httplib::Response& response) {
  const std::optional<Session> session = SignedIn(request, response);
  if (!session) return;
  if (!SameOriginChange(request, response, &*session)) return;
  if (!Permits(request, response, *session, Action::manage_accounts, Field(request, "name"),
               "Only an admin may manage accounts.")) {
    return;
  }
  const std::string& actor = session->viewer.account;
  const std::string action = Field(request, "action");
  const std::string name = Field(request, "name");
  const std::string role_text = Field(request, "role");
  const std::optional<Role> role = RoleFromText(role_text);
  std::string message;
  int status = 200;
  // Only records the refusal; the page is sent at the end of the method. As status leaves 200 only
  // through this, the redirects at the end can take 200 to mean that the change was not refused.
  const auto refuse = [&](int code, std::string why) {
    status = code;
    message = std::move(why);
  };
  if (action == "create") {
    const std::string password = Field(request, "password");
    if (!ValidNewAccountName(name)) {
      refuse(400, "Name the account with 1 to 64 letters, digits, dots, dashes, underscores or @.");
    } else if (!role) {
      refuse(400, "Choose a role: viewer, analyst or admin.");
    } else if (password.size() < kMinPasswordBytes || password.size() > kMaxPasswordBytes) {
      refuse(400, "The password of " + name + " must have at least " + std::to_string(kMinPasswordBytes) +
                      " characters and at most " + std::to_string(kMaxPasswordBytes) + " bytes.");
    } else if (const std::optional<std::string> taken = NameTakenAnyCase(name)) {
      // 409 rather than 400: the name is well formed but clashes with an account that exists.
      refuse(409, "An account named " + *taken + " exists already.");
    } else if (!store_.CreateAccount({name, role_text, HashPassword(password), 0, 0, now_ms_()})) {
      // Reached when another request took the name after the check above. The password is hashed
      // as an argument of CreateAccount, so the slow hashing runs only once the other checks have
      // passed.
      refuse(409, "An account named " + name + " exists already.");
    } else {
      Audit(actor, "account created", name, role_text);
      message = "The account " + name + " (" + role_text + ") is created.";
    }
  } else if (action != "role" && action != "unlock" && action != "remove") {
    refuse(400, "Choose to create an account, or to change, unlock or remove one.");
  } else if (!store_.FindAccount(name)) {
    refuse(404, "No account is named " + name + ".");
  } else if (action == "unlock") {
    store_.SetFailedLogins(name, 0, 0);
    Audit(actor, "account unlocked", name, "");
    message = name + " may sign in again.";
  } else if (action == "role") {
    // Read before the change so that the audit entry can say from what to what, such as "viewer to
    // analyst". SetAccountRole is called even for an unchanged role; the comparison with this copy
    // then picks the message and skips the audit entry.
    const std::optional<Account> before = store_.FindAccount(name);
    if (!role) {
      refuse(400, "Choose a role: viewer, analyst or admin.");
    } else if (store_.SetAccountRole(name, role_text) == AccountChange::last_admin) {
      Audit(actor, "change refused", name, "the last admin cannot be demoted");
      refuse(409, name + " is the last admin and stays one: make another account admin first.");
    } else if (before && before->role == role_text) {
      message = name + " was already " + role_text + ".";
    } else {
      Audit(actor, "account role", name, (before ? before->role : std::string("?")) + " to " + role_text);
      message = name + " is now " + role_text + ".";
    }
  } else if (Field(request, "confirm") != "yes") {
    // The first request to remove only shows the confirmation page; nothing is deleted until the
    // form returns with confirm=yes.
    return SendPage(response, 200, ConfirmRemoveAccountPage(session->viewer, name));
  } else {
    const AccountChange removed = store_.RemoveAccount(name);
    if (removed == AccountChange::last_admin) {
      Audit(actor, "change refused", name, "the last admin cannot be removed");
      refuse(409, name + " is the last admin and stays: make another account admin first.");
    } else if (removed == AccountChange::unknown) {
      // The account was found above, so this happens when another request removed it in the
      // meantime.
      refuse(404, "No account is named " + name + ".");
    } else {
      Audit(actor, "account removed", name, "");
      message = "The account " + name + " is removed; its sessions have ended.";
    }
  }
  // The admin's own removal or demotion ends what this session may see.
  if (action == "remove" && name == actor && status == 200) return Redirect(response, "/console/login");
  // An admin who gave up the role may no longer see the accounts page, so the answer goes to the
  // queue, which is open to every signed-in role. An admin who chose "admin" again stays on the
  // accounts page.
  if (action == "role" && name == actor && status == 200 && role != Role::admin) return Redirect(response, "/console/");
  SendPage(response, status, AccountsPage(session->viewer, AccountViews(), message));
}

}  // namespace pendra::server::console
