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
  browser->Run(R"(
    const form = document.createElement('form');
    form.method = 'post';
    form.action = location.pathname + '/verdict';
    const fields = {csrf: document.querySelector('input[name=csrf]').value, verdict: 'clean',
                    reason: 'a viewer tries', confirm: 'yes'};
    for (const name in fields) {
      const input = document.createElement('input');
      input.type = 'hidden';
      input.name = name;
      input.value = fields[name];
      form.appendChild(input);
    }
    document.body.appendChild(form);
    form.submit();
    return null;)");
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

}  // namespace
}  // namespace pendra::server
