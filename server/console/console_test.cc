// The analyst's console over real HTTP and a real SQLite store: signing in,
// the pages, a verdict set through the form reaching the store, its history
// and the audit log, and every refusal a browser or a forger can meet.
#include "server/console/console.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <regex>

#include "generated/submission.pb.h"
#include "server/console/password_hash.h"
#include "server/protocol/hex_text.h"
#include "server/protocol/pendra_server.h"
#include "server/sha256_test.h"
#include "server/store/sqlite_store.h"
#include "server/temporary_folder_test.h"

namespace pendra::server::console {
namespace {

using testing::Sha256Of;
using testing::TemporaryFolder;

// The test clock starts here, in milliseconds, and the fixture's accounts carry it as their
// creation time. Tests move on from it by adding to `now`, so no result depends on the real time.
constexpr uint64_t kSignInStart = 1'800'000'000'000;

// An answer copied out of httplib, so that it outlives the client and the Result it came from. A
// status of -1 means that no answer arrived at all, and `body` then holds the transport error.
struct Page {
  int status = 0;
  std::string body;
  httplib::Headers headers;
  // An absent header reads as an empty string, so a test that expects a value fails on the
  // comparison and needs no check of its own.
  std::string header(const std::string& name) const {
    const auto found = headers.find(name);
    return found == headers.end() ? std::string() : found->second;
  }
};

// gtest builds a new fixture for each test, so every test has its own folder, database and server:
// accounts, locks, sessions and audit records never pass from one test to the next. The helpers
// play the browser over HTTP, while `store` lets a test prepare and check the state behind the
// pages directly.
class ConsoleTest : public ::testing::Test {
 protected:
  // Members are built in the order of their declaration, not of this list: `now` and `folder`
  // exist before `store` opens its file and before `server` takes its options and the store.
  ConsoleTest() : store((folder.path() / "pendra.db").string()), server(Options(), store) {}

  // The server reads its time through this lambda, so a test that changes `now` ages sessions and
  // locks without sleeping. The lambda holds `this`, so the fixture must outlive the server.
  ServerOptions Options() {
    ServerOptions options;
    options.console = true;
    options.now_ms = [this] { return now.load(); };
    return options;
  }

  // The ASSERT macros return from the function on failure, which a constructor does not allow, so
  // this work is done here. There is an analyst and a viewer but no admin: a test that needs one
  // creates it, and that account is then the only admin.
  void SetUp() override {
    server.Start();
    ASSERT_TRUE(store.CreateAccount({"ana", "analyst", HashPassword("ana's password"), 0, 0, kSignInStart}));
    ASSERT_TRUE(store.CreateAccount({"vic", "viewer", HashPassword("vic's password"), 0, 0, kSignInStart}));
  }

  // Each request gets a client of its own. It keeps no cookies, so a test decides for each request
  // which session it belongs to, and it does not follow redirects, so a 303 is seen as such. The
  // timeout turns a handler that hangs into a failed test.
  httplib::Client Client() {
    httplib::Client client("127.0.0.1", server.port());
    client.set_read_timeout(std::chrono::seconds(10));
    return client;
  }

  // Same-origin headers as a browser sends them for a form of the console.
  httplib::Headers Browser(const std::string& cookie = "") const {
    httplib::Headers headers = {{"Origin", "http://127.0.0.1:" + std::to_string(server.port())},
                                {"Sec-Fetch-Site", "same-origin"}};
    // Without a session the header is left out altogether and not sent empty, as for a browser
    // that has never signed in.
    if (!cookie.empty()) headers.emplace("Cookie", cookie);
    return headers;
  }

  // The Result must be tested before it is dereferenced, since a failed request holds no response.
  // The -1 equals no HTTP status, so such a failure cannot pass for an expected refusal.
  static Page From(const httplib::Result& result) {
    if (!result) return {-1, httplib::to_string(result.error()), {}};
    return {result->status, result->body, result->headers};
  }

  Page Get(const std::string& path, const std::string& cookie = "") {
    return From(Client().Get(path.c_str(), Browser(cookie)));
  }
  Page PostForm(const std::string& path, const httplib::Params& form, const httplib::Headers& headers) {
    return From(Client().Post(path.c_str(), headers, form));
  }

  // Signs in; the cookie to send back ("pendra_session=..."), or "" when refused.
  std::string SignIn(const std::string& name, const std::string& password, Page* page = nullptr) {
    // The sign-in form is posted without a session and so without a CSRF token; the origin headers
    // are what mark it as the console's own.
    const Page answer = PostForm("/console/login", {{"name", name}, {"password", password}}, Browser());
    if (page) *page = answer;
    const std::string set_cookie = answer.header("Set-Cookie");
    // Only the part before the first ';' goes back to the server: "pendra_session=ab; HttpOnly"
    // gives "pendra_session=ab". Both the redirect and the cookie are required, so a refusal with
    // 401 gives "".
    return answer.status == 303 && !set_cookie.empty() ? set_cookie.substr(0, set_cookie.find(';')) : "";
  }

  // The token is taken from the hidden field of a page, as a form would send it. It must be
  // exactly 64 lowercase hex digits; a page without such a field gives "", which the server would
  // refuse later, so callers do well to check it first.
  static std::string CsrfOf(const std::string& html) {
    std::smatch match;
    return std::regex_search(html, match, std::regex("name=\"csrf\" value=\"([0-9a-f]{64})\"")) ? match[1].str()
                                                                                              : std::string();
  }

  // Puts a file straight into the store at the test clock's time, without the submission protocol.
  // The hash returned is the store's key; paths and forms of the console need it through ToHex.
  // The same content twice is the same file, so tests use distinct contents.
  std::string Submit(const std::string& content, const std::string& name) {
    korvo::submission::proto::SubmissionRequest request;
    const std::string hash = Sha256Of(content);
    request.set_hash(hash);
    request.set_file_name(name);
    request.set_file_size(content.size());
    store.RecordSubmission({hash, name, content.size(), "", 0}, now.load());
    return hash;
  }

  // Atomic because the test's thread writes it while the server's workers read it. The order of
  // these four members matters: they are destroyed in reverse, so the server goes first, then the
  // store it uses, then the folder with the database, and the clock last.
  std::atomic<uint64_t> now{kSignInStart};
  TemporaryFolder folder;
  SqliteStore store;
  PendraServer server;
};

// A queue of many files is shown a hundred at a time, newest first, with
// links between its pages; a page number that is none shows the first, one
// past the last shows the last.
TEST_F(ConsoleTest, TheQueueIsShownAHundredFilesAtATime) {
  std::vector<std::string> hashes;  // oldest first
  for (int i = 0; i < 250; ++i) {
    // Each file gets a millisecond of its own. With equal times, newest first would not settle the
    // order, and the checks of each page's first file would have nothing firm to rest on.
    now = kSignInStart + static_cast<uint64_t>(i);
    hashes.push_back(Submit("queued sample " + std::to_string(i), "q" + std::to_string(i) + ".exe"));
  }
  const std::string cookie = SignIn("vic", "vic's password");
  ASSERT_FALSE(cookie.empty());
  // Counts the links to files' pages, which works as a count of rows as long as each row holds one
  // such link.
  const auto rows = [](const std::string& body) {
    size_t count = 0;
    for (size_t at = body.find("href=\"/console/files/"); at != std::string::npos;
         at = body.find("href=\"/console/files/", at + 1)) {
      ++count;
    }
    return count;
  };
  const struct {
    const char* query;
    size_t rows;
    const char* position;
    // With 250 files the newest has index 249. Page 2 skips 100 and starts at 249 - 100 = 149;
    // page 3 starts at 49 and holds the remaining 50, indexes 49 down to 0.
    size_t newest;  // index in `hashes` of the page's first file
    bool newer, older;
  } cases[] = {
      {"", 100, "Page 1 of 3", 249, false, true},
      {"?page=2", 100, "Page 2 of 3", 149, true, true},
      {"?page=3", 50, "Page 3 of 3", 49, true, false},
      {"?page=99", 50, "Page 3 of 3", 49, true, false},
      {"?page=-1", 100, "Page 1 of 3", 249, false, true},
      {"?page=2x", 100, "Page 1 of 3", 249, false, true},
      {"?page=99999999999999999999", 100, "Page 1 of 3", 249, false, true},
  };
  // The cases keep two kinds of bad number apart: 99 is a number past the end and shows page 3,
  // while "-1", "2x" and a value too large for 64 bits count as no page number and show page 1.
  for (const auto& c : cases) {
    const Page page = Get(std::string("/console/") + c.query, cookie);
    ASSERT_EQ(page.status, 200) << c.query;
    EXPECT_NE(page.body.find("250 files wait"), std::string::npos) << c.query;
    EXPECT_EQ(rows(page.body), c.rows) << c.query;
    EXPECT_NE(page.body.find(c.position), std::string::npos) << c.query;
    const size_t first = page.body.find("href=\"/console/files/");
    // The text searched for, href="/console/files/, is 21 characters long, so the file's hash
    // starts at `first` + 21. A SHA-256 digest of 32 bytes takes 64 hex digits.
    EXPECT_EQ(page.body.compare(first + 21, 64, ToHex(hashes[c.newest])), 0) << c.query;
    EXPECT_EQ(page.body.find("rel=\"prev\"") != std::string::npos, c.newer) << c.query;
    EXPECT_EQ(page.body.find("rel=\"next\"") != std::string::npos, c.older) << c.query;
  }
}

TEST_F(ConsoleTest, AnAnalystSignsInSeesTheQueueAndSetsAVerdictWithAConfirmation) {
  const std::string hash = Submit("sample one", "setup.exe");
  Page login;
  // The whole answer is kept as well, because SignIn cuts off the cookie's attributes, which are
  // checked next.
  const std::string cookie = SignIn("ana", "ana's password", &login);
  ASSERT_FALSE(cookie.empty()) << login.status << login.body;
  EXPECT_NE(login.header("Set-Cookie").find("; HttpOnly; SameSite=Strict"), std::string::npos);
  EXPECT_EQ(login.header("Location"), "/console/");

  const Page queue = Get("/console/", cookie);
  ASSERT_EQ(queue.status, 200);
  EXPECT_NE(queue.body.find("/console/files/" + ToHex(hash)), std::string::npos);
  EXPECT_NE(queue.body.find("setup.exe"), std::string::npos);
  EXPECT_EQ(queue.header("X-Frame-Options"), "DENY");
  EXPECT_NE(queue.header("Content-Security-Policy").find("default-src 'none'"), std::string::npos);
  // With "no-referrer" a browser sends "Origin: null" with the console's own
  // forms, and the origin check refuses every sign-in.
  EXPECT_EQ(queue.header("Referrer-Policy"), "same-origin");

  const std::string path = "/console/files/" + ToHex(hash);
  const Page file = Get(path, cookie);
  ASSERT_EQ(file.status, 200);
  const std::string csrf = CsrfOf(file.body);
  ASSERT_FALSE(csrf.empty());

  // The reason contains angle brackets on purpose: the pages must show them escaped, while the
  // store must keep them exactly as typed. Both are checked below.
  const httplib::Params choice = {{"csrf", csrf}, {"verdict", "malicious"}, {"reason", "beacons to <c2>"}};
  // Without the field "confirm" the POST only asks back. The verdict must still be unset
  // afterwards, though the token and the choice were valid.
  const Page confirm = PostForm(path + "/verdict", choice, Browser(cookie));
  EXPECT_EQ(confirm.status, 200);
  EXPECT_NE(confirm.body.find("Confirm the verdict"), std::string::npos);
  EXPECT_NE(confirm.body.find("beacons to &lt;c2&gt;"), std::string::npos);
  EXPECT_FALSE(store.FindFile(hash)->verdict) << "set before it was confirmed";

  httplib::Params confirmed = choice;
  confirmed.emplace("confirm", "yes");
  const Page done = PostForm(path + "/verdict", confirmed, Browser(cookie));
  EXPECT_EQ(done.status, 200);
  // The store keeps the verdict as a number: "malicious" is 2 here, and "clean" is 1 in the test
  // of the refusals.
  EXPECT_EQ(store.FindFile(hash)->verdict, 2);
  const std::vector<VerdictChange> history = store.VerdictHistory(hash);
  ASSERT_EQ(history.size(), 1u);
  // The history names its author with the prefix "analyst:", while the audit log below holds the
  // bare account name. Code that compares the two must allow for that.
  EXPECT_EQ(history[0].by, "analyst:ana");
  EXPECT_EQ(history[0].reason, "beacons to <c2>");
  EXPECT_EQ(Get("/console/", cookie).body.find(ToHex(hash)), std::string::npos) << "still in the queue";

  // The newest record comes first. That the login follows directly after the verdict also shows
  // that the POST which was only asked to confirm left no record.
  const std::vector<AuditRecord> audit = store.ListAudit(10);
  ASSERT_GE(audit.size(), 2u);
  EXPECT_EQ(audit[0].action, "verdict");
  EXPECT_EQ(audit[0].actor, "ana");
  EXPECT_EQ(audit[1].action, "login");
  const Page audit_page = Get("/console/audit", cookie);
  EXPECT_NE(audit_page.body.find("malicious: beacons to &lt;c2&gt;"), std::string::npos);

  const Page out = PostForm("/console/logout", {{"csrf", csrf}}, Browser(cookie));
  EXPECT_EQ(out.status, 303);
  // The old cookie is sent again on purpose: signing out must end the session in the server, not
  // merely clear the cookie in the browser.
  EXPECT_EQ(Get("/console/", cookie).status, 303) << "the session outlived its sign-out";
}

TEST_F(ConsoleTest, ChangesThatDoNotComeFromTheConsoleOrFromAnAnalystAreRefused) {
  const std::string hash = Submit("sample two", "b.exe");
  const std::string ana = SignIn("ana", "ana's password");
  const std::string vic = SignIn("vic", "vic's password");
  ASSERT_FALSE(ana.empty());
  ASSERT_FALSE(vic.empty());
  const std::string ana_csrf = CsrfOf(Get("/console/lists", ana).body);
  const std::string vic_csrf = CsrfOf(Get("/console/", vic).body);
  ASSERT_FALSE(ana_csrf.empty());
  const std::string path = "/console/files/" + ToHex(hash) + "/verdict";
  // The form already says "confirm", so one POST would set the verdict. Without it an accepted
  // request would change nothing either, and the checks of the store would prove little.
  const auto form = [](const std::string& csrf) {
    return httplib::Params{{"csrf", csrf}, {"verdict", "clean"}, {"reason", "r"}, {"confirm", "yes"}};
  };
  // The headers are a multimap, so emplace adds a second value and replaces nothing. The honest
  // value must be erased first, or the request would carry both.
  httplib::Headers cross_site = Browser(ana);
  cross_site.erase("Sec-Fetch-Site");
  cross_site.emplace("Sec-Fetch-Site", "cross-site");
  httplib::Headers other_origin = Browser(ana);
  other_origin.erase("Origin");
  other_origin.emplace("Origin", "http://evil.example");
  httplib::Headers no_browser_headers = {{"Cookie", ana}};
  struct Case {
    const char* what;
    httplib::Params form;
    httplib::Headers headers;
    int status;
  };
  // Each case spoils one thing about a request that would otherwise succeed, so its status points
  // at one check. The viewer sends the token of his own session, so only his role can refuse him.
  // Requests without a valid session get 303 to the sign-in page, not 403, even with a token that
  // is valid elsewhere.
  const Case cases[] = {
      {"no CSRF token", {{"verdict", "clean"}, {"reason", "r"}, {"confirm", "yes"}}, Browser(ana), 403},
      {"another session's token", form(vic_csrf), Browser(ana), 403},
      {"a cross-site POST with the right token", form(ana_csrf), cross_site, 403},
      {"another origin", form(ana_csrf), other_origin, 403},
      {"a viewer", form(vic_csrf), Browser(vic), 403},
      {"no session", form(ana_csrf), Browser(), 303},
      {"a forged session", form(ana_csrf), Browser("pendra_session=" + std::string(64, 'a')), 303},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PostForm(path, c.form, c.headers).status, c.status) << c.what;
    // Checked after each case and not once at the end, so that a failure names the request that
    // got through. The one accepted POST must come after this loop, since it sets the verdict for
    // good.
    EXPECT_FALSE(store.FindFile(hash)->verdict) << c.what;
  }
  // Without the browser's own headers the token alone decides: a script on
  // the analyst's machine with the cookie but not the page has no token.
  EXPECT_EQ(PostForm(path, form(ana_csrf), no_browser_headers).status, 200);
  EXPECT_EQ(store.FindFile(hash)->verdict, 1);
  EXPECT_EQ(PostForm("/console/lists", {{"csrf", vic_csrf}, {"hash", ToHex(hash)}, {"list", "deny"}, {"reason", "x"}},
                     Browser(vic))
                .status,
            403);
  // The status alone would not show that the refusal came before the change, so the list itself is
  // checked too.
  EXPECT_TRUE(store.List(ListKind::deny).empty());
}

TEST_F(ConsoleTest, WrongPasswordsLockTheAccountForTheLockoutOnly) {
  Page page;
  // The default policy locks at the fifth failure. `page` keeps the last answer, so the message
  // checked after the loop is that of the attempt which set the lock.
  for (int i = 0; i < 5; ++i) {
    EXPECT_TRUE(SignIn("ana", "guess " + std::to_string(i), &page).empty());
    EXPECT_EQ(page.status, 401);
  }
  EXPECT_NE(page.body.find("the account is locked for a while"), std::string::npos);
  EXPECT_TRUE(SignIn("ana", "ana's password").empty()) << "the right password opened a locked account";
  // An unknown name gets the same status as a wrong password, so the status does not tell which
  // accounts exist.
  EXPECT_TRUE(SignIn("nobody", "x", &page).empty());
  EXPECT_EQ(page.status, 401);
  // The clock has stood still since the lock was set, so this moves it to exactly one lockout
  // period later. The attempt refused in between must not have extended the lock, or the next
  // sign-in would fail.
  now += LockoutPolicy().lockout_ms;
  EXPECT_FALSE(SignIn("ana", "ana's password").empty());
  // A successful sign-in clears the count. Otherwise earlier failures would still count towards
  // the next lock.
  EXPECT_EQ(store.FindAccount("ana")->failed_logins, 0u);
  size_t refused = 0;
  for (const AuditRecord& record : store.ListAudit(100)) refused += record.action == "login refused";
  // Five wrong guesses, the right password on the locked account and the unknown name make 5 + 1 +
  // 1 = 7. The comparison above adds 1 for each match, and the successful sign-in is not among
  // them.
  EXPECT_EQ(refused, 7u);
}

TEST_F(ConsoleTest, ASessionEndsWhenIdleTooLong) {
  const std::string cookie = SignIn("ana", "ana's password");
  ASSERT_FALSE(cookie.empty());
  // The idle limit is 30 minutes. This request at minute 20 renews the session, and only therefore
  // does the one at minute 40 succeed.
  now += 20 * 60'000;
  EXPECT_EQ(Get("/console/", cookie).status, 200);
  now += 20 * 60'000;  // 20 minutes after the last request: still in
  EXPECT_EQ(Get("/console/", cookie).status, 200);
  // 31 minutes without a request exceed the limit of 30. Only 71 minutes have passed since the
  // sign-in, far below the 12 hours of `session_max_ms`, so it is the idle limit that ends the
  // session.
  now += 31 * 60'000;
  const Page expired = Get("/console/", cookie);
  EXPECT_EQ(expired.status, 303);
  EXPECT_EQ(expired.header("Location"), "/console/login");
}

TEST_F(ConsoleTest, AFilesPageShowsWhatEachAnalyzerFound) {
  const std::string hash = Submit("sample four", "tool.exe");
  const std::string cookie = SignIn("ana", "ana's password");
  // A file that no analyzer has looked at yet must say so, which keeps it apart from one whose
  // analyzers found nothing.
  EXPECT_NE(Get("/console/files/" + ToHex(hash), cookie).body.find("No analysis yet."), std::string::npos);
  // One analyzer failed and one matched, so both the error text and the name of a match are shown.
  // Both contain angle brackets, because text from an analyzer must be escaped like any other
  // input.
  store.ReplaceAnalyses(hash, {{hash, "clamav", AnalysisOutcome::failed, "", "", "scan limit <reached>", kSignInStart},
                               {hash, "yara", AnalysisOutcome::match, "Dropper_<x>", "malicious", "", kSignInStart}});
  const std::string page = Get("/console/files/" + ToHex(hash), cookie).body;
  EXPECT_NE(page.find("<td>yara</td><td>match</td><td class=\"wrap\">Dropper_&lt;x&gt;</td><td>malicious</td>"),
            std::string::npos)
      << page;
  EXPECT_NE(page.find("<td>clamav</td><td>failed</td>"), std::string::npos) << page;
  EXPECT_NE(page.find("scan limit &lt;reached&gt;"), std::string::npos) << page;
}

TEST_F(ConsoleTest, NamesAndSignersAreShownAsTheTextTheyAre) {
  // U+202E turns the direction of the text after it, so "gpj.exe" would be displayed as "exe.jpg"
  // and a program would look like a picture. The tag after it would run a script if the name
  // reached the page unescaped.
  const std::string hash = Submit("sample three", "invoice\u202Egpj.exe<img src=x onerror=alert(1)>");
  // The same hash is recorded a second time, now with a signer. The page must show this signer and
  // still the name from the first submission, as the checks below expect.
  store.RecordSubmission({hash, "other", 1, "Signer\u200B Inc", 0}, kSignInStart);
  const std::string cookie = SignIn("ana", "ana's password");
  const Page file = Get("/console/files/" + ToHex(hash), cookie);
  ASSERT_EQ(file.status, 200);
  // Render handles the name one code point at a time: U+202E is a hidden one and becomes a visible
  // marker, '<' and '>' become entities, and the rest passes unchanged.
  EXPECT_NE(file.body.find("invoice<span class=\"cp\">U+202E</span>gpj.exe&lt;img src=x onerror=alert(1)&gt;"),
            std::string::npos);
  EXPECT_NE(file.body.find("Signer<span class=\"cp\">U+200B</span> Inc"), std::string::npos);
  // These two look at the whole page, so a raw copy of the name in the title or in an attribute
  // would fail them too.
  EXPECT_EQ(file.body.find("<img"), std::string::npos);
  EXPECT_EQ(file.body.find("\u202E"), std::string::npos);
}

// The message a page shows in its note or alert, unescaped enough to compare.
std::string NoteOf(const std::string& html) {
  std::smatch match;
  // Only one of the two alternatives can match, and the group of the other is then an empty
  // string, so joining both gives the message whichever form the page used. A page with neither
  // gives "".
  return std::regex_search(html, match, std::regex("<p class=\"note\" role=\"status\">([^<]*)</p>|<p role=\"alert\">([^<]*)</p>"))
             ? match[1].str() + match[2].str()
             : std::string();
}

TEST_F(ConsoleTest, AnAdminCreatesChangesUnlocksAndRemovesAccountsButNeverTheLastAdmin) {
  ASSERT_TRUE(store.CreateAccount({"adam", "admin", HashPassword("adam's password"), 0, 0, kSignInStart}));
  // He signs in before he is removed, so that the end of his session can be checked with this
  // cookie later.
  const std::string vic = SignIn("vic", "vic's password");
  ASSERT_FALSE(vic.empty());
  // Locks the account, so that the page has a lock to show and the later "unlock" has something to
  // undo.
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(SignIn("ana", "guess " + std::to_string(i)).empty());
  const std::string adam = SignIn("adam", "adam's password");
  ASSERT_FALSE(adam.empty());
  const Page accounts = Get("/console/accounts", adam);
  ASSERT_EQ(accounts.status, 200) << accounts.body;
  EXPECT_NE(accounts.body.find("<td class=\"wrap\">ana</td><td>analyst</td><td><span class=\"badge locked\">locked"
                               "</span> until "),
            std::string::npos)
      << accounts.body;
  EXPECT_NE(Get("/console/", adam).body.find("href=\"/console/accounts\""), std::string::npos) << "no link for an admin";
  const std::string csrf = CsrfOf(accounts.body);
  ASSERT_FALSE(csrf.empty());

  // In order: each step meets the accounts the steps before it left.
  const struct {
    httplib::Params form;
    int status;
    // An empty message marks the step that must be answered with the page asking for a
    // confirmation, which has no note.
    const char* message;
  } steps[] = {
      {{{"action", "create"}, {"name", "new user"}, {"role", "analyst"}, {"password", "nina's password"}}, 400,
       "Name the account with 1 to 64 letters, digits, dots, dashes, underscores or @."},
      {{{"action", "create"}, {"name", "nina"}, {"role", "root"}, {"password", "nina's password"}}, 400,
       "Choose a role: viewer, analyst or admin."},
      {{{"action", "create"}, {"name", "nina"}, {"role", "analyst"}, {"password", "eleven char"}}, 400,
       "The password of nina must have at least 12 characters and at most 1024 bytes."},
      {{{"action", "create"}, {"name", "ana"}, {"role", "admin"}, {"password", "a new password"}}, 409,
       "An account named ana exists already."},
      {{{"action", "create"}, {"name", "ANA"}, {"role", "admin"}, {"password", "a new password"}}, 409,
       "An account named ana exists already."},
      {{{"action", "create"}, {"name", "nina"}, {"role", "analyst"}, {"password", "nina's password"}}, 200,
       "The account nina (analyst) is created."},
      {{{"action", "role"}, {"name", "adam"}, {"role", "analyst"}}, 409,
       "adam is the last admin and stays one: make another account admin first."},
      {{{"action", "remove"}, {"name", "adam"}, {"confirm", "yes"}}, 409,
       "adam is the last admin and stays: make another account admin first."},
      {{{"action", "role"}, {"name", "ghost"}, {"role", "admin"}}, 404, "No account is named ghost."},
      {{{"action", "role"}, {"name", "nina"}, {"role", "admin"}}, 200, "nina is now admin."},
      {{{"action", "role"}, {"name", "nina"}, {"role", "admin"}}, 200, "nina was already admin."},
      {{{"action", "unlock"}, {"name", "ana"}}, 200, "ana may sign in again."},
      {{{"action", "remove"}, {"name", "vic"}}, 200, ""},  // asks first
      {{{"action", "remove"}, {"name", "vic"}, {"confirm", "yes"}}, 200,
       "The account vic is removed; its sessions have ended."},
      {{{"action", "rename"}, {"name", "ana"}}, 400,
       "Choose to create an account, or to change, unlock or remove one."},
  };
  // Some steps sit right at a limit or depend on the order: "eleven char" has 11 characters, one
  // too few; "ANA" clashes with "ana" because names are compared without regard to case; and the
  // steps that would take adam's role or account must run before nina becomes admin, while he is
  // still the last one.
  for (const auto& step : steps) {
    httplib::Params form = step.form;
    form.emplace("csrf", csrf);
    const Page page = PostForm("/console/accounts", form, Browser(adam));
    const std::string what = form.find("action")->second + " " + form.find("name")->second;
    EXPECT_EQ(page.status, step.status) << what << ": " << page.body;
    EXPECT_EQ(NoteOf(page.body), step.message) << what;
    // NoteOf also gives "" for a page it does not understand, so the title has to prove that this
    // is the question.
    if (std::string(step.message).empty()) {
      EXPECT_NE(page.body.find("<title>Remove the account"), std::string::npos) << page.body;
      EXPECT_TRUE(store.FindAccount("vic")) << "removed before it was confirmed";
    }
  }
  EXPECT_EQ(store.FindAccount("nina")->role, "admin");
  EXPECT_EQ(store.FindAccount("adam")->role, "admin");
  EXPECT_FALSE(store.FindAccount("vic"));
  EXPECT_EQ(Get("/console/", vic).status, 303) << "a removed account's session lived on";
  EXPECT_FALSE(SignIn("nina", "nina's password").empty()) << "the new account cannot sign in";
  // With nina admin, adam may go himself; his session ends with him.
  const Page gone = PostForm("/console/accounts", {{"csrf", csrf}, {"action", "remove"}, {"name", "adam"},
                                                   {"confirm", "yes"}},
                             Browser(adam));
  // The answer is the sign-in page and not the list of accounts, because the session that asked
  // ended together with its account.
  EXPECT_EQ(gone.status, 303);
  EXPECT_EQ(gone.header("Location"), "/console/login");
  EXPECT_FALSE(store.FindAccount("adam"));
  EXPECT_EQ(Get("/console/accounts", adam).status, 303);
  // The clock has not moved since the lock was set, so only the admin's unlocking can let this
  // sign-in through.
  EXPECT_FALSE(SignIn("ana", "ana's password").empty()) << "unlocked, but still locked";

  std::vector<std::string> audited;
  for (const AuditRecord& record : store.ListAudit(100)) {
    // Leaves out the sign-ins and what other actors did, so the list below holds just what adam
    // did to accounts.
    if (record.actor == "adam" && record.action != "login") {
      audited.push_back(record.action + " " + record.target + " " + record.detail);
    }
  }
  // Newest first, each as action, target and detail; an empty detail leaves a blank at the end.
  // Attempts to touch the last admin are recorded as refused, while forms with bad input, a name
  // already taken or a role the account already had leave no record here.
  EXPECT_EQ(audited, (std::vector<std::string>{"account removed adam ", "account removed vic ", "account unlocked ana ",
                                               "account role nina analyst to admin",
                                               "change refused adam the last admin cannot be removed",
                                               "change refused adam the last admin cannot be demoted",
                                               "account created nina analyst"}));
}

TEST_F(ConsoleTest, AnalystsAndViewersAreRefusedAccountsAndEndpointChanges) {
  ASSERT_TRUE(store.CreateAccount({"adam", "admin", HashPassword("adam's password"), 0, 0, kSignInStart}));
  // Admitting an identity the store has not seen enrolls it, which gives the test an endpoint to
  // revoke.
  ASSERT_EQ(store.AdmitEndpoint("lab-7", kSignInStart), EndpointAccess::admitted);
  const std::string adam = SignIn("adam", "adam's password");
  const std::string adam_csrf = CsrfOf(Get("/console/", adam).body);
  for (const char* name : {"ana", "vic"}) {
    SCOPED_TRACE(name);
    const std::string cookie = SignIn(name, std::string(name) + "'s password");
    ASSERT_FALSE(cookie.empty());
    const Page endpoints = Get("/console/endpoints", cookie);
    EXPECT_EQ(endpoints.body.find("href=\"/console/accounts\""), std::string::npos) << "a link to a refused page";
    EXPECT_EQ(endpoints.body.find("Revoke"), std::string::npos) << "a button to a refused change";
    // The token belongs to the user's own session and is valid, so the refusals below come from
    // the role. The expected messages confirm this, since they speak of an admin.
    const std::string csrf = CsrfOf(endpoints.body);
    const Page page = Get("/console/accounts", cookie);
    EXPECT_EQ(page.status, 403);
    EXPECT_EQ(NoteOf(page.body), "Only an admin may manage accounts.");
    // The refusal must not carry the contents of the page it refuses; the account names would
    // otherwise leak to everyone who signs in.
    EXPECT_EQ(page.body.find(">adam<"), std::string::npos) << "the refusal lists the accounts";
    const struct {
      const char* path;
      httplib::Params form;
      const char* message;
    } changes[] = {
        {"/console/accounts", {{"action", "create"}, {"name", "mallory"}, {"role", "admin"},
                               {"password", "mallory's password"}}, "Only an admin may manage accounts."},
        {"/console/accounts", {{"action", "role"}, {"name", name}, {"role", "admin"}},
         "Only an admin may manage accounts."},
        {"/console/accounts", {{"action", "remove"}, {"name", "adam"}, {"confirm", "yes"}},
         "Only an admin may manage accounts."},
        {"/console/endpoints", {{"action", "revoke"}, {"identity", "lab-7"}, {"reason", "r"}, {"confirm", "yes"}},
         "Only an admin may revoke or restore endpoints."},
    };
    // The forms are complete, with "confirm" where it is needed, so each would take effect if the
    // role were not checked. The second one has the user try to promote himself.
    for (const auto& change : changes) {
      httplib::Params form = change.form;
      form.emplace("csrf", csrf);
      // The count is taken right before the POST, so the difference belongs to it alone. The limit
      // of 1000 must stay above the number of records, or the count could no longer grow.
      const size_t audited = store.ListAudit(1000).size();
      const Page refused = PostForm(change.path, form, Browser(cookie));
      EXPECT_EQ(refused.status, 403) << change.path;
      EXPECT_EQ(NoteOf(refused.body), change.message);
      const std::vector<AuditRecord> audit = store.ListAudit(1000);
      ASSERT_EQ(audit.size(), audited + 1);
      EXPECT_EQ(audit[0].action, "change refused");
      EXPECT_EQ(audit[0].actor, name);
    }
    EXPECT_FALSE(store.FindAccount("mallory"));
    // `name` is a plain char pointer. One side has to be a std::string, or the comparison would be
    // of addresses and not of text.
    EXPECT_EQ(store.FindAccount(name)->role, name == std::string("ana") ? "analyst" : "viewer");
    EXPECT_TRUE(store.FindAccount("adam"));
    EXPECT_FALSE(store.FindEndpoint("lab-7")->revoked_ms);
  }
  // An admin's change needs the page's token as every change does.
  EXPECT_EQ(PostForm("/console/accounts", {{"action", "create"}, {"name", "mallory"}, {"role", "admin"},
                                           {"password", "mallory's password"}, {"csrf", std::string(64, '0')}},
                     Browser(adam))
                .status,
            403);
  // The token sent had the right length and form but belonged to no session, so even an admin's
  // own request is refused and creates nothing.
  EXPECT_FALSE(store.FindAccount("mallory"));
  EXPECT_FALSE(adam_csrf.empty());
}

TEST_F(ConsoleTest, AnAdminRevokesAnEndpointAfterAConfirmationAndRestoresIt) {
  ASSERT_TRUE(store.CreateAccount({"adam", "admin", HashPassword("adam's password"), 0, 0, kSignInStart}));
  ASSERT_EQ(store.AdmitEndpoint("lab-7", kSignInStart), EndpointAccess::admitted);
  const std::string adam = SignIn("adam", "adam's password");
  const Page endpoints = Get("/console/endpoints", adam);
  const std::string csrf = CsrfOf(endpoints.body);
  ASSERT_NE(endpoints.body.find("aria-label=\"Revoke lab-7\""), std::string::npos) << endpoints.body;
  // The form is taken by value, since each call adds the token and the identity to its own copy.
  // As emplace does not replace, a form that already names an identity would end up with two, so
  // the unknown endpoint below is posted without this helper.
  const auto post = [&](httplib::Params form) {
    form.emplace("csrf", csrf);
    form.emplace("identity", "lab-7");
    return PostForm("/console/endpoints", form, Browser(adam));
  };
  const Page asked = post({{"action", "revoke"}});
  EXPECT_EQ(asked.status, 200);
  EXPECT_NE(asked.body.find("<title>Revoke the endpoint"), std::string::npos) << asked.body;
  EXPECT_FALSE(store.FindEndpoint("lab-7")->revoked_ms) << "revoked before it was confirmed";
  // The confirmation alone is not enough: a revocation needs a reason, and without one the
  // endpoint stays as it was.
  const Page no_reason = post({{"action", "revoke"}, {"confirm", "yes"}});
  EXPECT_EQ(no_reason.status, 400);
  EXPECT_EQ(NoteOf(no_reason.body), "Say why, in at most 1000 bytes.");
  EXPECT_FALSE(store.FindEndpoint("lab-7")->revoked_ms);

  const Page revoked = post({{"action", "revoke"}, {"confirm", "yes"}, {"reason", "stolen <laptop>"}});
  EXPECT_EQ(revoked.status, 200);
  EXPECT_EQ(NoteOf(revoked.body), "lab-7 is revoked: its requests are refused from now on.");
  EXPECT_NE(revoked.body.find("stolen &lt;laptop&gt;"), std::string::npos);
  EXPECT_NE(revoked.body.find("aria-label=\"Restore lab-7\""), std::string::npos);
  EXPECT_EQ(store.FindEndpoint("lab-7")->revoked_reason, "stolen <laptop>");
  // This is the answer an endpoint's own request depends on, so the revocation holds beyond the
  // console's pages.
  EXPECT_EQ(store.AdmitEndpoint("lab-7", kSignInStart), EndpointAccess::revoked);

  const Page unknown = PostForm("/console/endpoints",
                                {{"csrf", csrf}, {"identity", "lab-8"}, {"action", "revoke"}, {"confirm", "yes"},
                                 {"reason", "typo"}},
                                Browser(adam));
  // AdmitEndpoint enrolls an unknown identity, but the console must not: it looks the endpoint up
  // and answers 404, even for a form that is otherwise complete.
  EXPECT_EQ(unknown.status, 404);
  EXPECT_FALSE(store.FindEndpoint("lab-8")) << "a typing error enrolled an endpoint";

  // Restoring takes effect at once, without a reason or a confirmation, unlike revoking.
  const Page restored = post({{"action", "restore"}});
  EXPECT_EQ(restored.status, 200);
  EXPECT_EQ(NoteOf(restored.body), "lab-7 is restored: its requests are answered again.");
  EXPECT_EQ(store.AdmitEndpoint("lab-7", kSignInStart), EndpointAccess::admitted);
  // The two newest records are the restoration and the revocation, so the attempt on the unknown
  // endpoint between them left none. The reason is kept in the log as typed and is escaped only
  // when a page shows it.
  const std::vector<AuditRecord> audit = store.ListAudit(2);
  ASSERT_EQ(audit.size(), 2u);
  EXPECT_EQ(audit[0].action + " " + audit[0].target, "endpoint restored lab-7");
  EXPECT_EQ(audit[1].action + " " + audit[1].target + " " + audit[1].detail, "endpoint revoked lab-7 stolen <laptop>");
}

}  // namespace
}  // namespace pendra::server::console
