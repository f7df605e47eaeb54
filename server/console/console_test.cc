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

constexpr uint64_t kSignInStart = 1'800'000'000'000;

struct Page {
  int status = 0;
  std::string body;
  httplib::Headers headers;
  std::string header(const std::string& name) const {
    const auto found = headers.find(name);
    return found == headers.end() ? std::string() : found->second;
  }
};

class ConsoleTest : public ::testing::Test {
 protected:
  ConsoleTest() : store((folder.path() / "pendra.db").string()), server(Options(), store) {}

  ServerOptions Options() {
    ServerOptions options;
    options.console = true;
    options.now_ms = [this] { return now.load(); };
    return options;
  }

  void SetUp() override {
    server.Start();
    ASSERT_TRUE(store.CreateAccount({"ana", "analyst", HashPassword("ana's password"), 0, 0, kSignInStart}));
    ASSERT_TRUE(store.CreateAccount({"vic", "viewer", HashPassword("vic's password"), 0, 0, kSignInStart}));
  }

  httplib::Client Client() {
    httplib::Client client("127.0.0.1", server.port());
    client.set_read_timeout(std::chrono::seconds(10));
    return client;
  }

  // Same-origin headers as a browser sends them for a form of the console.
  httplib::Headers Browser(const std::string& cookie = "") const {
    httplib::Headers headers = {{"Origin", "http://127.0.0.1:" + std::to_string(server.port())},
                                {"Sec-Fetch-Site", "same-origin"}};
    if (!cookie.empty()) headers.emplace("Cookie", cookie);
    return headers;
  }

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
    const Page answer = PostForm("/console/login", {{"name", name}, {"password", password}}, Browser());
    if (page) *page = answer;
    const std::string set_cookie = answer.header("Set-Cookie");
    return answer.status == 303 && !set_cookie.empty() ? set_cookie.substr(0, set_cookie.find(';')) : "";
  }

  static std::string CsrfOf(const std::string& html) {
    std::smatch match;
    return std::regex_search(html, match, std::regex("name=\"csrf\" value=\"([0-9a-f]{64})\"")) ? match[1].str()
                                                                                              : std::string();
  }

  std::string Submit(const std::string& content, const std::string& name) {
    korvo::submission::proto::SubmissionRequest request;
    const std::string hash = Sha256Of(content);
    request.set_hash(hash);
    request.set_file_name(name);
    request.set_file_size(content.size());
    store.RecordSubmission({hash, name, content.size(), "", 0}, now.load());
    return hash;
  }

  std::atomic<uint64_t> now{kSignInStart};
  TemporaryFolder folder;
  SqliteStore store;
  PendraServer server;
};

TEST_F(ConsoleTest, AnAnalystSignsInSeesTheQueueAndSetsAVerdictWithAConfirmation) {
  const std::string hash = Submit("sample one", "setup.exe");
  Page login;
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

  const httplib::Params choice = {{"csrf", csrf}, {"verdict", "malicious"}, {"reason", "beacons to <c2>"}};
  const Page confirm = PostForm(path + "/verdict", choice, Browser(cookie));
  EXPECT_EQ(confirm.status, 200);
  EXPECT_NE(confirm.body.find("Confirm the verdict"), std::string::npos);
  EXPECT_NE(confirm.body.find("beacons to &lt;c2&gt;"), std::string::npos);
  EXPECT_FALSE(store.FindFile(hash)->verdict) << "set before it was confirmed";

  httplib::Params confirmed = choice;
  confirmed.emplace("confirm", "yes");
  const Page done = PostForm(path + "/verdict", confirmed, Browser(cookie));
  EXPECT_EQ(done.status, 200);
  EXPECT_EQ(store.FindFile(hash)->verdict, 2);
  const std::vector<VerdictChange> history = store.VerdictHistory(hash);
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0].by, "analyst:ana");
  EXPECT_EQ(history[0].reason, "beacons to <c2>");
  EXPECT_EQ(Get("/console/", cookie).body.find(ToHex(hash)), std::string::npos) << "still in the queue";

  const std::vector<AuditRecord> audit = store.ListAudit(10);
  ASSERT_GE(audit.size(), 2u);
  EXPECT_EQ(audit[0].action, "verdict");
  EXPECT_EQ(audit[0].actor, "ana");
  EXPECT_EQ(audit[1].action, "login");
  const Page audit_page = Get("/console/audit", cookie);
  EXPECT_NE(audit_page.body.find("malicious: beacons to &lt;c2&gt;"), std::string::npos);

  const Page out = PostForm("/console/logout", {{"csrf", csrf}}, Browser(cookie));
  EXPECT_EQ(out.status, 303);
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
  const auto form = [](const std::string& csrf) {
    return httplib::Params{{"csrf", csrf}, {"verdict", "clean"}, {"reason", "r"}, {"confirm", "yes"}};
  };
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
  EXPECT_TRUE(store.List(ListKind::deny).empty());
}

TEST_F(ConsoleTest, WrongPasswordsLockTheAccountForTheLockoutOnly) {
  Page page;
  for (int i = 0; i < 5; ++i) {
    EXPECT_TRUE(SignIn("ana", "guess " + std::to_string(i), &page).empty());
    EXPECT_EQ(page.status, 401);
  }
  EXPECT_NE(page.body.find("the account is locked for a while"), std::string::npos);
  EXPECT_TRUE(SignIn("ana", "ana's password").empty()) << "the right password opened a locked account";
  EXPECT_TRUE(SignIn("nobody", "x", &page).empty());
  EXPECT_EQ(page.status, 401);
  now += LockoutPolicy().lockout_ms;
  EXPECT_FALSE(SignIn("ana", "ana's password").empty());
  EXPECT_EQ(store.FindAccount("ana")->failed_logins, 0u);
  size_t refused = 0;
  for (const AuditRecord& record : store.ListAudit(100)) refused += record.action == "login refused";
  EXPECT_EQ(refused, 7u);
}

TEST_F(ConsoleTest, ASessionEndsWhenIdleTooLong) {
  const std::string cookie = SignIn("ana", "ana's password");
  ASSERT_FALSE(cookie.empty());
  now += 20 * 60'000;
  EXPECT_EQ(Get("/console/", cookie).status, 200);
  now += 20 * 60'000;  // 20 minutes after the last request: still in
  EXPECT_EQ(Get("/console/", cookie).status, 200);
  now += 31 * 60'000;
  const Page expired = Get("/console/", cookie);
  EXPECT_EQ(expired.status, 303);
  EXPECT_EQ(expired.header("Location"), "/console/login");
}

TEST_F(ConsoleTest, AFilesPageShowsWhatEachAnalyzerFound) {
  const std::string hash = Submit("sample four", "tool.exe");
  const std::string cookie = SignIn("ana", "ana's password");
  EXPECT_NE(Get("/console/files/" + ToHex(hash), cookie).body.find("No analysis yet."), std::string::npos);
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
  const std::string hash = Submit("sample three", "invoice\u202Egpj.exe<img src=x onerror=alert(1)>");
  store.RecordSubmission({hash, "other", 1, "Signer\u200B Inc", 0}, kSignInStart);
  const std::string cookie = SignIn("ana", "ana's password");
  const Page file = Get("/console/files/" + ToHex(hash), cookie);
  ASSERT_EQ(file.status, 200);
  EXPECT_NE(file.body.find("invoice<span class=\"cp\">U+202E</span>gpj.exe&lt;img src=x onerror=alert(1)&gt;"),
            std::string::npos);
  EXPECT_NE(file.body.find("Signer<span class=\"cp\">U+200B</span> Inc"), std::string::npos);
  EXPECT_EQ(file.body.find("<img"), std::string::npos);
  EXPECT_EQ(file.body.find("\u202E"), std::string::npos);
}

}  // namespace
}  // namespace pendra::server::console
