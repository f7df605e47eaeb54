// The analyst's console in a real browser: headless Chromium signs in
// through the form, sets a verdict that reaches an endpoint's entry through
// the loaded library, meets every refusal a viewer or a forged page from
// another origin can meet, and axe-core checks every page.
#include <httplib.h>
#include <json/json.h>

#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "server/console/password_hash.h"
#include "server/console_in_browser_test.h"
#include "server/protocol/hex_text.h"
#include "server/protocol/pendra_server.h"
#include "server/sha256_test.h"
#include "server/store/sqlite_store.h"
#include "server/temporary_folder_test.h"
#include "testing/browser_session.h"
#include "testing/pendra_library.h"
#include "testing/test_data_folder.h"
#include "testing/wait_for.h"

namespace pendra::server {
namespace {

using testing::Sha256Of;
using testing::TemporaryFolder;
using zel::testing::BrowserSession;
using zel::testing::ParseJson;
using zel::testing::WaitFor;
using zel::testing::WriteJson;

constexpr char kFleetToken[] = "fleet token of the console's browser test";
uint64_t NowMs() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count());
}

// A page of another origin that sends a form to the console as soon as it
// loads, as a forger's page would.
class ForgerPage {
 public:
  explicit ForgerPage(const std::string& html) {
    server_.Get("/", [html](const httplib::Request&, httplib::Response& response) {
      response.set_content(html, "text/html; charset=utf-8");
    });
    server_.set_keep_alive_timeout(1);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // A stop before the accept loop runs would be lost.
    while (!server_.is_running()) std::this_thread::yield();
  }
  ~ForgerPage() {
    server_.stop();
    thread_.join();
  }
  int port() const { return port_; }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

class ConsoleBrowserTest : public ::testing::Test {
 protected:
  ConsoleBrowserTest() : store((folder.path() / "pendra.db").string()), server(Options(), store) {}

  static ServerOptions Options() {
    ServerOptions options;
    options.console = true;
    options.fleet_token = kFleetToken;
    return options;
  }

  void SetUp() override {
    server.Start();
    ASSERT_TRUE(store.CreateAccount({"ana", "analyst", console::HashPassword("ana's password"), 0, 0, 0}));
    ASSERT_TRUE(store.CreateAccount({"vic", "viewer", console::HashPassword("vic's password"), 0, 0, 0}));
    ASSERT_TRUE(store.CreateAccount({"adam", "admin", console::HashPassword("adam's password"), 0, 0, 0}));
    data.WriteSettings("{\"korvodef://config/Pendra/IncidenceServer\": \"" + server.address() +
                       "\", \"korvodef://config/Pendra/FleetToken\": \"" + kFleetToken + "\"}");
    module = library.AcquirePendraModule();
    module->Initialize(L"A", L"B", L"endpoint-console");
    browser = zel::testing::StartBrowserSession(data.root());
    ASSERT_TRUE(browser);
    pages = std::make_unique<testing::ConsoleInBrowser>(*browser, server.port());
  }

  void TearDown() override {
    pages.reset();
    browser.reset();
    // The library's objects go before the library.
    entry.reset();
    module.reset();
    library.Unload();
  }

  std::string Console(const std::string& path = "") const { return pages->Url(path); }

  // A file an endpoint holds (asked about through the library) and
  // submitted under `name` by `signer`; its hash.
  std::string HeldFile(const std::string& content, const std::string& name, const std::string& signer) {
    const std::string hash = Sha256Of(content);
    entry = module->AddFile(zel::pendra::Hash(hash.begin(), hash.end()), L"C:\\samples\\held.exe", 100, L"");
    EXPECT_NE(entry, nullptr);
    store.RecordSubmission({hash, name, content.size(), signer, content.size()}, NowMs());
    return hash;
  }

  zel::pendra::Classification ClassificationOf(const std::string& hash) {
    const zel::pendra::EntryRef now = module->GetEntry(zel::pendra::Hash(hash.begin(), hash.end()));
    return now ? now->GetClassification() : zel::pendra::Unclassified;
  }

  bool Shows(const std::string& title) { return pages->Shows(title); }
  std::string Title() { return pages->Title(); }
  std::string BodyText() { return pages->BodyText(); }
  int Status() { return pages->Status(); }
  void SignIn(const std::string& name, const std::string& password) { pages->SignIn(name, password); }
  // Clicks the button whose accessible name is `label`, as a person using
  // a screen reader would find it.
  // Posts a form of hidden fields from the page shown, as a script of the
  // page could, with its session and token: both arguments are JavaScript
  // (the form's action; an object of the fields).
  void PostFromPage(const std::string& action, const std::string& fields) {
    browser->Run("const form = document.createElement('form'); form.method = 'post'; form.action = " + action +
                 "; const fields = " + fields +
                 "; for (const name in fields) { const input = document.createElement('input');"
                 " input.type = 'hidden'; input.name = name; input.value = fields[name]; form.appendChild(input); }"
                 " document.body.appendChild(form); form.submit(); return null;");
  }
  void Click(const std::string& label) {
    const Json::Value found = browser->Run("const b = document.querySelector('button[aria-label=' + " +
                                           testing::ConsoleInBrowser::Quoted(WriteJson(Json::Value(label))) +
                                           " + ']'); if (b) b.click(); return b !== null;");
    EXPECT_TRUE(found.isBool() && found.asBool()) << "no button \"" << label << "\": " << BodyText();
  }
  std::string Note() { return testing::ConsoleInBrowser::Text(browser->Run(
      "const n = document.querySelector('[role=status], [role=alert]'); return n ? n.innerText : '';")); }

  zel::testing::TestDataFolder data;
  TemporaryFolder folder;
  SqliteStore store;
  PendraServer server;
  zel::testing::PendraLibrary library;
  std::shared_ptr<zel::pendra::IPendraModule> module;
  zel::pendra::EntryRef entry;
  std::unique_ptr<BrowserSession> browser;
  std::unique_ptr<testing::ConsoleInBrowser> pages;
};

TEST_F(ConsoleBrowserTest, ARealSignInAndAWrongPassword) {
  SignIn("ana", "a wrong password");
  ASSERT_TRUE(Shows("Sign in")) << Title();
  EXPECT_EQ(Status(), 401);
  EXPECT_NE(BodyText().find("The account or the password is wrong"), std::string::npos) << BodyText();
  EXPECT_TRUE(browser->Run("return document.querySelector('nav') === null;").asBool()) << "signed in all the same";
  EXPECT_EQ(store.FindAccount("ana")->failed_logins, 1u);

  SignIn("ana", "ana's password");
  ASSERT_TRUE(Shows("Files waiting")) << Title() << BodyText();
  EXPECT_NE(BodyText().find("ana (analyst)"), std::string::npos) << BodyText();
  EXPECT_EQ(store.FindAccount("ana")->failed_logins, 0u);
}

// Chosen, given a reason, continued, confirmed: the verdict reaches the
// entry the endpoint holds, through the library.
TEST_F(ConsoleBrowserTest, AVerdictSetInTheFilePageReachesTheEndpointsEntry) {
  const std::string hash = HeldFile("MZ held until the analyst decides", "invoice\u202Egpj.exe",
                                    "Contoso \u2067Ltd\u2069");
  store.RecordSubmission({hash, "invoice.exe", 33, "Contoso Ltd", 0}, NowMs());
  ASSERT_EQ(ClassificationOf(hash), zel::pendra::Unclassified);
  SignIn("ana", "ana's password");
  ASSERT_TRUE(Shows("Files waiting")) << Title();
  EXPECT_TRUE(browser->Run("return document.querySelector('a[href=\"/console/files/" + ToHex(hash) + "\"]') !== null;")
                  .asBool())
      << "the held file is not in the queue";
  browser->Open(Console("/files/" + ToHex(hash)));
  ASSERT_TRUE(Shows("File " + ToHex(hash).substr(0, 16) + "\u2026")) << Title();
  EXPECT_NE(BodyText().find("invoiceU+202Egpj.exe"), std::string::npos) << BodyText();

  browser->Run("document.getElementById('verdict').value = 'malicious'; "
               "document.getElementById('reason').value = 'beacons to a known host'; "
               "document.querySelector('form.verdict button[type=submit]').click(); return null;");
  ASSERT_TRUE(Shows("Confirm the verdict")) << Title();
  EXPECT_NE(BodyText().find("beacons to a known host"), std::string::npos) << BodyText();
  EXPECT_FALSE(store.FindFile(hash)->verdict) << "set before it was confirmed";
  EXPECT_EQ(ClassificationOf(hash), zel::pendra::Unclassified);

  browser->Run("document.querySelector('main form button[type=submit]').click(); return null;");
  ASSERT_TRUE(WaitFor([&] {
    return BodyText().find("The verdict is now malicious; the endpoints are told.") != std::string::npos;
  })) << BodyText();
  EXPECT_EQ(store.FindFile(hash)->verdict, 2);
  EXPECT_TRUE(WaitFor([&] { return ClassificationOf(hash) == zel::pendra::Malicious; }))
      << "the endpoint's entry never got the verdict";
  const std::vector<VerdictChange> history = store.VerdictHistory(hash);
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0].by, "analyst:ana");

  // The file page as the README shows it: names, a signer with a bidi
  // control shown marked, where it was seen, its history.
  browser->SetViewportSize(1280, 800);
  browser->Open(Console("/files/" + ToHex(hash)));
  ASSERT_TRUE(Shows("File " + ToHex(hash).substr(0, 16) + "\u2026"));
  ASSERT_EQ(browser->Run("return [window.innerWidth, window.innerHeight];"), ParseJson("[1280, 800]"));
  const std::string png = browser->Screenshot();
  ASSERT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n") << "no screenshot";
  std::ofstream(CONSOLE_SCREENSHOT_PATH, std::ios::binary) << png;
}

TEST_F(ConsoleBrowserTest, AViewerSeesNoVerdictFormAndIsRefusedAPost) {
  const std::string hash = HeldFile("MZ seen by a viewer", "viewed.exe", "");
  SignIn("vic", "vic's password");
  ASSERT_TRUE(Shows("Files waiting")) << Title();
  browser->Open(Console("/files/" + ToHex(hash)));
  ASSERT_TRUE(Shows("File " + ToHex(hash).substr(0, 16) + "\u2026")) << Title();
  EXPECT_TRUE(browser->Run("return document.querySelector('form.verdict, select#verdict') === null;").asBool())
      << "a viewer is offered the verdict form";

  // The form the page does not offer, made and sent from the page itself,
  // with the session's own token.
  PostFromPage("location.pathname + '/verdict'",
               "{csrf: document.querySelector('input[name=csrf]').value, verdict: 'clean', "
               "reason: 'a viewer tries', confirm: 'yes'}");
  ASSERT_TRUE(Shows("Refused")) << Title();
  EXPECT_EQ(Status(), 403);
  EXPECT_NE(BodyText().find("A viewer may not set verdicts."), std::string::npos) << BodyText();
  EXPECT_FALSE(store.FindFile(hash)->verdict);
  EXPECT_EQ(ClassificationOf(hash), zel::pendra::Unclassified);
}

// A page of another origin that posts a verdict to the console while the
// analyst is signed in: refused, and nothing changes. From the same host
// on another port the browser sends the session's cookie (same site) and
// the origin check refuses; from another host name it sends none
// (SameSite=Strict) and the console asks to sign in.
TEST_F(ConsoleBrowserTest, AForgedCrossSitePostIsRefusedAndChangesNothing) {
  const std::string hash = HeldFile("MZ a forger wants cleared", "forged.exe", "");
  SignIn("ana", "ana's password");
  ASSERT_TRUE(Shows("Files waiting")) << Title();
  const std::string forged =
      "<!DOCTYPE html><html lang=\"en\"><head><title>Prize</title></head><body><form method=\"post\" action=\"" +
      Console("/files/" + ToHex(hash) + "/verdict") +
      "\"><input type=\"hidden\" name=\"verdict\" value=\"clean\"><input type=\"hidden\" name=\"reason\" "
      "value=\"forged\"><input type=\"hidden\" name=\"confirm\" value=\"yes\"><input type=\"hidden\" name=\"csrf\" "
      "value=\"" + std::string(64, '0') + "\"></form><script>document.forms[0].submit();</script></body></html>";
  ForgerPage forger(forged);
  ASSERT_GT(forger.port(), 0);
  const struct {
    const char* host;
    const char* lands_on;
  } cases[] = {{"127.0.0.1", "Refused"}, {"localhost", "Sign in"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    const size_t audited = store.ListAudit(1000).size();
    browser->Open("http://" + std::string(c.host) + ":" + std::to_string(forger.port()) + "/");
    EXPECT_TRUE(Shows(c.lands_on)) << Title() << BodyText();
    EXPECT_FALSE(store.FindFile(hash)->verdict) << "the forged post set a verdict";
    EXPECT_TRUE(store.VerdictHistory(hash).empty());
    EXPECT_EQ(ClassificationOf(hash), zel::pendra::Unclassified);
    if (std::string(c.lands_on) == "Refused") {
      EXPECT_EQ(Status(), 403);
      const std::vector<AuditRecord> audit = store.ListAudit(1000);
      ASSERT_EQ(audit.size(), audited + 1);
      EXPECT_EQ(audit[0].action, "change refused");
      EXPECT_EQ(audit[0].detail, "from another origin");
    }
  }
  // The analyst's own session still works.
  browser->Open(Console("/"));
  EXPECT_TRUE(Shows("Files waiting")) << Title();
}

// axe-core on every page of the console, with something to show on each.
TEST_F(ConsoleBrowserTest, EveryPageHasNoSeriousOrCriticalAccessibilityViolation) {
  if (const std::string why = zel::testing::AxeCoreUnavailable(AXE_CORE_SCRIPT); !why.empty()) GTEST_SKIP() << why;
  ASSERT_TRUE(std::filesystem::exists(AXE_CORE_SCRIPT))
      << AXE_CORE_SCRIPT << " is missing: testing/install-axe-core.sh installs it (the build runs it)";
  const std::string hash = HeldFile("MZ checked by axe", "setup\u202Etxt.exe", "Fabrikam \u200BInc");
  const std::string other = HeldFile("MZ also checked by axe", "other.exe", "");
  store.PutOnList(Sha256Of("allowed"), ListKind::allow, "our build", 0);
  store.PutOnList(Sha256Of("denied"), ListKind::deny, "known bad", 0);
  server.ApplyAutomaticVerdict(other, 1, "allow-list", "on the allow list");
  std::map<std::string, Json::Value> found;
  const auto check = [&](const std::string& page) {
    found[page] = browser->SeriousAccessibilityViolations(AXE_CORE_SCRIPT);
  };
  browser->Open(Console("/login"));
  ASSERT_TRUE(Shows("Sign in"));
  check("login");
  SignIn("ana", "a wrong password");
  ASSERT_TRUE(Shows("Sign in"));
  check("login refused");
  SignIn("ana", "ana's password");
  ASSERT_TRUE(Shows("Files waiting"));
  check("queue");
  browser->Open(Console("/files/" + ToHex(other)));
  ASSERT_TRUE(Shows("File " + ToHex(other).substr(0, 16) + "\u2026"));
  check("file with a history");
  browser->Open(Console("/files/" + ToHex(hash)));
  ASSERT_TRUE(Shows("File " + ToHex(hash).substr(0, 16) + "\u2026"));
  check("file");
  browser->Run("document.getElementById('verdict').value = 'undetermined'; "
               "document.getElementById('reason').value = 'checking'; "
               "document.querySelector('form.verdict button[type=submit]').click(); return null;");
  ASSERT_TRUE(Shows("Confirm the verdict"));
  check("confirm");
  for (const auto& [path, title] : std::vector<std::pair<std::string, std::string>>{
           {"/lists", "Allow and deny lists"}, {"/endpoints", "Endpoints"}, {"/audit", "Audit log"},
           {"/files/" + std::string(64, '0'), "Unknown file"}}) {
    browser->Open(Console(path));
    ASSERT_TRUE(Shows(title)) << path << ": " << Title();
    check(path);
  }
  // An admin's pages: the accounts with a failed sign-in to show, the
  // confirmations, the endpoints with their buttons.
  SignIn("adam", "adam's password");
  ASSERT_TRUE(Shows("Files waiting"));
  browser->Open(Console("/accounts"));
  ASSERT_TRUE(Shows("Accounts"));
  check("accounts");
  Click("Remove vic");
  ASSERT_TRUE(Shows("Remove the account"));
  check("remove an account");
  browser->Open(Console("/endpoints"));
  ASSERT_TRUE(Shows("Endpoints"));
  check("endpoints of an admin");
  ASSERT_FALSE(store.ListEndpoints().empty());
  Click("Revoke " + store.ListEndpoints().front().identity);
  ASSERT_TRUE(Shows("Revoke the endpoint"));
  check("revoke an endpoint");
  for (const auto& [page, violations] : found) {
    ASSERT_TRUE(violations.isArray()) << page << ": " << WriteJson(violations);
    EXPECT_EQ(violations.size(), 0u) << page << ": " << WriteJson(violations);
  }
  // The check finds what it is there for: a field without a label, put in
  // the page by the test.
  browser->Run("document.querySelector('main').appendChild(document.createElement('input')); return null;");
  const Json::Value canary = browser->SeriousAccessibilityViolations(AXE_CORE_SCRIPT);
  ASSERT_TRUE(canary.isArray()) << WriteJson(canary);
  ASSERT_EQ(canary.size(), 1u) << WriteJson(canary);
  EXPECT_EQ(canary[0].asString().rfind("label (critical): ", 0), 0u) << WriteJson(canary);
}

// Through the accounts page, as an admin does it: the new analyst signs in
// with the initial password the admin gave.
TEST_F(ConsoleBrowserTest, AnAdminCreatesAnAnalystWhoThenSignsIn) {
  SignIn("adam", "adam's password");
  ASSERT_TRUE(Shows("Files waiting")) << Title();
  browser->Run("document.querySelector('nav a[href=\"/console/accounts\"]').click(); return null;");
  ASSERT_TRUE(Shows("Accounts")) << Title();
  browser->Run("document.getElementById('new-name').value = 'nina'; "
               "document.getElementById('new-role').value = 'analyst'; "
               "document.getElementById('new-password').value = 'nina\\'s first password'; "
               "document.getElementById('new-name').form.querySelector('button[type=submit]').click(); return null;");
  ASSERT_TRUE(WaitFor([&] { return Note() == "The account nina (analyst) is created."; })) << BodyText();
  ASSERT_TRUE(store.FindAccount("nina"));
  EXPECT_EQ(store.FindAccount("nina")->role, "analyst");
  EXPECT_EQ(store.ListAudit(1)[0].action, "account created");

  browser->Run("document.querySelector('form.who button[type=submit]').click(); return null;");
  ASSERT_TRUE(Shows("Sign in")) << Title();
  SignIn("nina", "nina's first password");
  ASSERT_TRUE(Shows("Files waiting")) << Title() << BodyText();
  EXPECT_NE(BodyText().find("nina (analyst)"), std::string::npos) << BodyText();
  EXPECT_TRUE(browser->Run("return document.querySelector('nav a[href=\"/console/accounts\"]') === null;").asBool())
      << "an analyst is offered the accounts page";
}

// An analyst who types the address, and then sends the form the page does
// not offer with the session's own token: refused both times.
TEST_F(ConsoleBrowserTest, AnAnalystIsRefusedTheAccountsPageAndAForgedPost) {
  SignIn("ana", "ana's password");
  ASSERT_TRUE(Shows("Files waiting")) << Title();
  browser->Open(Console("/accounts"));
  ASSERT_TRUE(Shows("Refused")) << Title();
  EXPECT_EQ(Status(), 403);
  EXPECT_EQ(Note(), "Only an admin may manage accounts.");
  EXPECT_EQ(BodyText().find("adam"), std::string::npos) << BodyText();

  for (const char* action : {"create", "role"}) {
    SCOPED_TRACE(action);
    browser->Open(Console("/"));
    ASSERT_TRUE(Shows("Files waiting")) << Title();
    PostFromPage("'/console/accounts'", std::string("{csrf: document.querySelector('input[name=csrf]').value, ") +
                                            "action: '" + action +
                                            "', name: 'ana', role: 'admin', password: 'a password of my own'}");
    ASSERT_TRUE(Shows("Refused")) << Title();
    EXPECT_EQ(Status(), 403);
    EXPECT_EQ(Note(), "Only an admin may manage accounts.");
    EXPECT_EQ(store.FindAccount("ana")->role, "analyst");
    EXPECT_TRUE(console::PasswordMatches(store.FindAccount("ana")->password_hash, "ana's password"));
    EXPECT_EQ(store.ListAudit(1)[0].action, "change refused");
  }
}

TEST_F(ConsoleBrowserTest, TheLastAdminCannotBeDemotedInThePage) {
  SignIn("adam", "adam's password");
  ASSERT_TRUE(Shows("Files waiting")) << Title();
  browser->Open(Console("/accounts"));
  ASSERT_TRUE(Shows("Accounts")) << Title();
  browser->Run("document.querySelector('select[aria-label=\"Role of adam\"]').value = 'analyst'; return null;");
  Click("Change the role of adam");
  ASSERT_TRUE(WaitFor([&] { return !Note().empty(); })) << BodyText();
  EXPECT_EQ(Note(), "adam is the last admin and stays one: make another account admin first.");
  EXPECT_EQ(Status(), 409);
  EXPECT_EQ(store.FindAccount("adam")->role, "admin");
  // Nor removed, though it is asked and confirmed.
  Click("Remove adam");
  ASSERT_TRUE(Shows("Remove the account")) << Title();
  browser->Run("document.querySelector('main form button[type=submit]').click(); return null;");
  ASSERT_TRUE(Shows("Accounts")) << Title();
  EXPECT_EQ(Note(), "adam is the last admin and stays: make another account admin first.");
  EXPECT_TRUE(store.FindAccount("adam"));
  // With a second admin the first may step down.
  browser->Run("document.querySelector('select[aria-label=\"Role of ana\"]').value = 'admin'; return null;");
  Click("Change the role of ana");
  ASSERT_TRUE(WaitFor([&] { return Note() == "ana is now admin."; })) << BodyText();
  browser->Run("document.querySelector('select[aria-label=\"Role of adam\"]').value = 'analyst'; return null;");
  Click("Change the role of adam");
  ASSERT_TRUE(Shows("Files waiting")) << Title();
  EXPECT_EQ(store.FindAccount("adam")->role, "analyst");
  EXPECT_TRUE(browser->Run("return document.querySelector('nav a[href=\"/console/accounts\"]') === null;").asBool());
}

// The endpoint is the library loaded as a host loads it; once an admin
// revoked it in the console, its next request of the endpoint protocol is
// refused.
TEST_F(ConsoleBrowserTest, AnEndpointRevokedInTheConsoleIsRefusedByTheEndpointProtocolAtOnce) {
  HeldFile("MZ from an endpoint about to be revoked", "lost.exe", "");
  ASSERT_TRUE(WaitFor([&] { return !store.ListEndpoints().empty(); })) << "the library never reached the server";
  const std::string identity = store.ListEndpoints().front().identity;
  httplib::Client endpoint("127.0.0.1", server.port());
  const auto rules_status = [&] {
    const httplib::Result answer =
        endpoint.Get("/v1/rules?identity=" + httplib::detail::encode_query_param(identity) + "&cursor=0",
                     {{kFleetTokenHeader, kFleetToken}});
    return answer ? answer->status : -1;
  };
  ASSERT_EQ(rules_status(), 200);

  SignIn("adam", "adam's password");
  ASSERT_TRUE(Shows("Files waiting")) << Title();
  browser->Open(Console("/endpoints"));
  ASSERT_TRUE(Shows("Endpoints")) << Title();
  Click("Revoke " + identity);
  ASSERT_TRUE(Shows("Revoke the endpoint")) << Title();
  EXPECT_FALSE(store.FindEndpoint(identity)->revoked_ms) << "revoked before it was confirmed";
  EXPECT_EQ(rules_status(), 200);
  browser->Run("document.getElementById('revoke-reason').value = 'the laptop was stolen'; "
               "document.querySelector('main form button[type=submit]').click(); return null;");
  ASSERT_TRUE(Shows("Endpoints")) << Title();
  EXPECT_EQ(Note(), identity + " is revoked: its requests are refused from now on.");
  EXPECT_EQ(rules_status(), 403);
  const std::vector<AuditRecord> audit = store.ListAudit(1);
  EXPECT_EQ(audit[0].action + ": " + audit[0].target + ": " + audit[0].detail,
            "endpoint revoked: " + identity + ": the laptop was stolen");

  Click("Restore " + identity);
  ASSERT_TRUE(WaitFor([&] { return Note() == identity + " is restored: its requests are answered again."; }))
      << BodyText();
  EXPECT_EQ(rules_status(), 200);
}

}  // namespace
}  // namespace pendra::server
