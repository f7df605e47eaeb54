// The page of pendractl ui in a real browser: headless Chromium, driven over
// the WebDriver protocol by Debian's chromedriver, opens the address that
// `pendractl ui` printed and follows a capture and a verdict live.
#include <json/json.h>

#include <atomic>
#include <memory>
#include <thread>

#include "testing/browser_session.h"
#include "tools/pendractl/ui_test_fixture.h"

namespace pendractl::testing {
namespace {

using zel::testing::BrowserSession;
using zel::testing::WriteJson;

// The rows of the table as the page shows them: hash, state, verdict, signer.
constexpr char kRows[] = R"(
  return Array.from(document.querySelectorAll('#entries tbody tr')).map((row) => [
    row.dataset.hash, row.querySelector('.state').textContent, row.querySelector('.verdict').textContent,
    row.querySelector('.signer').textContent]);)";

class UiBrowserTest : public UiTest {
 protected:
  // A browser session of a chromedriver of the test's own.
  std::unique_ptr<BrowserSession> StartBrowser() { return zel::testing::StartBrowserSession(data.root()); }

  // The row of `hash` once it shows `state`; its cells (empty after 20 s).
  std::vector<std::string> RowOnceIn(BrowserSession& browser, const std::string& hash, const std::string& state) {
    std::vector<std::string> found;
    zel::testing::WaitFor([&] {
      for (const Json::Value& row : browser.Run(kRows)) {
        if (row[0].asString() == hash && row[1].asString() == state) {
          found.clear();
          for (const Json::Value& cell : row) found.push_back(cell.asString());
          return true;
        }
      }
      return false;
    });
    return found;
  }

  // Whether the element `id` comes to hold text that starts with `text`.
  bool Shows(BrowserSession& browser, const std::string& id, const std::string& text) {
    return zel::testing::WaitFor([&] {
      return browser.Run("return document.getElementById('" + id + "').textContent;").asString().rfind(text, 0) == 0;
    });
  }

  void Control(const std::string& body) {
    const httplib::Result answer = httplib::Client("127.0.0.1", server.port()).Post("/control", body, "application/json");
    ASSERT_TRUE(answer);
    ASSERT_EQ(answer->status, 200) << answer->body;
  }
};

TEST_F(UiBrowserTest, PageFollowsACaptureAndAVerdictLive) {
  // Judged only when the test says so.
  Control("{\"verdict\":\"never\",\"analysis_seconds\":0}");
  // Sweeps paced by their own length alone: on a busy machine a sweep of a
  // sanitizer's build takes seconds, and four times that between sweeps
  // would keep the verdict from the page past the wait.
  const UiAddress ui = StartUi({"--sweep-multiple", "1"});
  ASSERT_FALSE(ui.url.empty());
  const std::unique_ptr<BrowserSession> started = StartBrowser();
  ASSERT_TRUE(started);
  BrowserSession& browser = *started;
  browser.Open(ui.url);
  ASSERT_TRUE(Shows(browser, "connection", "live")) << "the page never received its event stream";
  // Gone if the page loads again: the changes below must come without a reload.
  browser.Run("window.notReloaded = true; return null;");

  // Entry text reaches the page as text, never as markup.
  const std::string signer = "Example <img src=x onerror=\"window.injected=1\"> Ltd";
  const std::string judged = Capture("MZ judged in the browser test", signer);
  const std::string waiting = Capture("MZ waiting in the browser test", "Other Signer");
  const std::string analysed = Capture("MZ analysed in the browser test");
  ASSERT_EQ(judged.size(), 64u);
  const std::vector<std::string> captured = RowOnceIn(browser, judged, "waiting");
  ASSERT_EQ(captured.size(), 4u) << "no row of the capture";
  EXPECT_EQ(captured[2], "");
  EXPECT_EQ(captured[3], signer);
  EXPECT_FALSE(RowOnceIn(browser, waiting, "waiting").empty());

  Control("{\"on_server\":\"" + analysed + "\"}");
  Control("{\"on_server\":\"" + judged + "\"}");
  EXPECT_FALSE(RowOnceIn(browser, analysed, "on server").empty());
  Control("{\"hash\":\"" + judged + "\",\"verdict\":2}");
  const std::vector<std::string> resolved = RowOnceIn(browser, judged, "resolved");
  ASSERT_EQ(resolved.size(), 4u) << "the verdict never reached the page";
  EXPECT_EQ(resolved[2], "malicious");
  EXPECT_TRUE(browser.Run("return window.notReloaded === true;").asBool()) << "the page was loaded again";
  EXPECT_TRUE(browser.Run("return window.injected === undefined;").asBool()) << "entry text ran as markup";
  EXPECT_EQ(browser.Run("return document.querySelector('#chart rect[data-state=\"resolved\"] title').textContent;")
                .asString(),
            "resolved: 1");

  const std::string png = browser.Screenshot();
  ASSERT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n") << "no screenshot";
  std::ofstream(UI_SCREENSHOT_PATH, std::ios::binary) << png;
}

}  // namespace
}  // namespace pendractl::testing

namespace pendractl::testing {
namespace {

// A name with a character that turns the text around, or one that is not
// seen, shows in the page with it marked: "invoice\u202Egpj.exe" never
// reads as "invoiceexe.jpg". A name in another script stays as it is.
TEST_F(UiBrowserTest, NamesWithCharactersThatAreNotSeenShowThemMarked) {
  const UiAddress ui = StartUi();
  ASSERT_FALSE(ui.url.empty());
  struct Case {
    std::string name;
    std::string signer;
    std::string shown_name;
    std::string shown_signer;
  };
  const Case cases[] = {
      {"invoice\u202Egpj.exe", "Signer\u2066\u200B Ltd", "invoice<U+202E>gpj.exe", "Signer<U+2066><U+200B> Ltd"},
      {"Rechnung M\u00E4rz \u65E5\u672C.exe", "\u00C9diteur S\u00E0rl", "Rechnung M\u00E4rz \u65E5\u672C.exe",
       "\u00C9diteur S\u00E0rl"},
  };
  std::vector<std::string> hashes;
  for (const Case& c : cases) {
    const std::filesystem::path file = data.root() / c.name;
    std::ofstream(file, std::ios::binary) << "MZ " << c.name;
    const zel::platform::ProgramResult capture = Run({"--json", "capture", "--signer", c.signer, file.string()});
    ASSERT_EQ(capture.exit_code, 0) << capture.output;
    const size_t at = capture.output.find("\"hash\":\"");
    ASSERT_NE(at, std::string::npos) << capture.output;
    hashes.push_back(capture.output.substr(at + 8, 64));
  }
  const std::unique_ptr<BrowserSession> started = StartBrowser();
  ASSERT_TRUE(started);
  BrowserSession& browser = *started;
  browser.Open(ui.url);
  for (size_t i = 0; i < hashes.size(); ++i) {
    const std::vector<std::string> row = RowOnceIn(browser, hashes[i], "waiting");
    ASSERT_EQ(row.size(), 4u) << cases[i].shown_name;
    EXPECT_EQ(row[3], cases[i].shown_signer);
    const std::string paths =
        browser.Run("return document.querySelector('#entries tr[data-hash=\"" + hashes[i] + "\"] .paths').textContent;")
            .asString();
    EXPECT_EQ(paths, (data.root() / cases[i].shown_name).string());
  }
  EXPECT_TRUE(browser.Run("return !/[\\u202E\\u2066\\u200B]/.test(document.body.textContent);").asBool())
      << "a character that is not seen reached the page unmarked";
  EXPECT_EQ(browser.Run("return document.querySelectorAll('#entries .hidden-char').length;").asInt(), 3);
}

// The page holds a window of rows that the server sorts, filters and pages:
// a search, the state filter, the sort and the pager each bring the rows
// they name, and no others are in the document.
TEST_F(UiBrowserTest, ThePageShowsAWindowOfRowsSearchedSortedAndPagedByTheServer) {
  const std::string oldest = Capture("MZ oldest in the window test", "Contoso Ltd");
  const std::string middle = Capture("MZ middle in the window test", "Fabrikam");
  const std::string newest = Capture("MZ newest in the window test", "Contoso Ltd");
  ASSERT_EQ(newest.size(), 64u);
  ASSERT_EQ(Run({"resolve", middle, "2"}).exit_code, 0);
  const UiAddress ui = StartUi();
  ASSERT_FALSE(ui.url.empty());
  const std::unique_ptr<BrowserSession> started = StartBrowser();
  ASSERT_TRUE(started);
  BrowserSession& browser = *started;
  browser.Open(ui.url + "&rows=2");
  ASSERT_TRUE(Shows(browser, "connection", "live"));

  auto hashes = [&] {
    std::vector<std::string> shown;
    for (const Json::Value& row : browser.Run(kRows)) shown.push_back(row[0].asString());
    return shown;
  };
  auto shows = [&](const std::vector<std::string>& wanted, const std::string& window) {
    return zel::testing::WaitFor([&] {
      return hashes() == wanted &&
             browser.Run("return document.getElementById('window').textContent;").asString() == window;
    });
  };
  EXPECT_TRUE(shows({newest, middle}, "1\u20132 of 3")) << WriteJson(browser.Run(kRows));
  EXPECT_TRUE(Shows(browser, "summary", "3 entries, 1 resolved"));
  browser.Run("document.getElementById('next').click(); return null;");
  EXPECT_TRUE(shows({oldest}, "3\u20133 of 3")) << WriteJson(browser.Run(kRows));

  // Typed as a user types: the input event after the value.
  browser.Run("const s = document.getElementById('search'); s.value = 'CONTOSO'; "
              "s.dispatchEvent(new Event('input')); return null;");
  EXPECT_TRUE(shows({newest, oldest}, "1\u20132 of 2")) << WriteJson(browser.Run(kRows));
  browser.Run("const s = document.getElementById('search'); s.value = ''; s.dispatchEvent(new Event('input')); "
              "const f = document.getElementById('state-filter'); f.value = 'resolved'; "
              "f.dispatchEvent(new Event('change')); return null;");
  EXPECT_TRUE(shows({middle}, "1\u20131 of 1")) << WriteJson(browser.Run(kRows));
  browser.Run("const f = document.getElementById('state-filter'); f.value = ''; "
              "const o = document.getElementById('sort'); o.selectedIndex = 1; o.dispatchEvent(new Event('change')); "
              "return null;");
  EXPECT_TRUE(shows({oldest, middle}, "1\u20132 of 3")) << WriteJson(browser.Run(kRows));
  EXPECT_TRUE(browser.Run("return performance.getEntriesByName('pendra-first-rows').length === 1;").asBool());
}

// axe-core finds no serious or critical violation on a page with entries
// in several states and verdicts; every control has a name, the chart's
// bars are reached from the keyboard, and at 1280 px the table's actions
// are not cut off.
TEST_F(UiBrowserTest, ThePageHasNoSeriousOrCriticalAccessibilityViolation) {
  if (const std::string why = zel::testing::AxeCoreUnavailable(AXE_CORE_SCRIPT); !why.empty()) GTEST_SKIP() << why;
  ASSERT_TRUE(std::filesystem::exists(AXE_CORE_SCRIPT))
      << AXE_CORE_SCRIPT << " is missing: testing/install-axe-core.sh installs it (the build runs it)";
  const std::string malicious = Capture("MZ malicious for axe", "Contoso Ltd");
  const std::string clean = Capture("MZ clean for axe", "Fabrikam");
  Capture("MZ waiting for axe");
  ASSERT_EQ(Run({"resolve", malicious, "2"}).exit_code, 0);
  ASSERT_EQ(Run({"resolve", clean, "1"}).exit_code, 0);
  const UiAddress ui = StartUi();
  ASSERT_FALSE(ui.url.empty());
  const std::unique_ptr<BrowserSession> started = StartBrowser();
  ASSERT_TRUE(started);
  BrowserSession& browser = *started;
  browser.SetWindowSize(1280, 800);
  browser.Open(ui.url);
  ASSERT_TRUE(Shows(browser, "connection", "live"));
  ASSERT_TRUE(Shows(browser, "summary", "3 entries, 2 resolved"));

  const Json::Value violations = browser.SeriousAccessibilityViolations(AXE_CORE_SCRIPT);
  ASSERT_TRUE(violations.isArray()) << WriteJson(violations);
  EXPECT_EQ(violations.size(), 0u) << WriteJson(violations);

  EXPECT_EQ(browser.Run("return document.querySelectorAll('#chart rect[tabindex=\"0\"][role=\"button\"]').length;")
                .asInt(),
            5);
  // Enter on a bar filters as a click does.
  browser.Run("document.querySelector('#chart rect[data-state=\"resolved\"]').dispatchEvent("
              "new KeyboardEvent('keydown', {key: 'Enter', bubbles: true})); return null;");
  EXPECT_TRUE(zel::testing::WaitFor([&] {
    return browser.Run("return document.querySelectorAll('#entries tbody tr').length;").asInt() == 2;
  }));
  EXPECT_NE(browser.Run("return document.querySelector('.verdict-malicious') && "
                        "getComputedStyle(document.querySelector('.verdict-malicious')).backgroundColor;")
                .asString(),
            browser.Run("return document.querySelector('.verdict-clean') && "
                        "getComputedStyle(document.querySelector('.verdict-clean')).backgroundColor;")
                .asString())
      << "malicious and clean look alike";
  // Every row's last action ends inside the window's width.
  EXPECT_TRUE(browser.Run("return Array.from(document.querySelectorAll('#entries .remove')).every("
                          "(b) => b.getBoundingClientRect().right <= document.documentElement.clientWidth);")
                  .asBool())
      << "the actions are cut off at 1280 px";

  // A verdict is chosen, never a default, and confirmed before it is sent.
  browser.Run("const f = document.getElementById('state-filter'); f.value = 'waiting'; "
              "f.dispatchEvent(new Event('change')); return null;");
  ASSERT_TRUE(zel::testing::WaitFor([&] {
    return browser.Run("return document.querySelectorAll('#entries tbody tr').length;").asInt() == 1;
  }));
  browser.Run("window.confirm = (text) => { window.asked = text; return false; }; "
              "document.querySelector('#entries .resolve').click(); return null;");
  EXPECT_TRUE(Shows(browser, "message", "choose a verdict for "));
  EXPECT_TRUE(browser.Run("return window.asked === undefined;").asBool()) << "asked without a verdict";
  const std::string asked = browser.Run(
      "const row = document.querySelector('#entries tbody tr'); row.querySelector('.verdict-choice').value = '2'; "
      "row.querySelector('.resolve').click(); return window.asked + ' ' + row.dataset.hash;").asString();
  EXPECT_EQ(asked.rfind("Resolve ", 0), 0u) << asked;
  EXPECT_NE(asked.find(" as 2 malicious? "), std::string::npos) << asked;
  const std::string waiting_hash = asked.substr(asked.size() - 64);
  const zel::platform::ProgramResult find = Run({"find", waiting_hash});
  EXPECT_NE(find.output.find("state         waiting"), std::string::npos) << "resolved although not confirmed";
}

// Event streams held open elsewhere, as many as the server serves: the
// page is refused its own.
class HeldEventStreams {
 public:
  HeldEventStreams(const UiAddress& ui, int count) {
    for (int i = 0; i < count; ++i) {
      readers_.emplace_back([this, ui] {
        httplib::Client client("127.0.0.1", ui.port);
        client.set_read_timeout(std::chrono::seconds(60));
        bool counted = false;
        client.Get("/api/events?token=" + ui.token, [this, &counted](const char*, size_t) {
          if (!counted) ++receiving_;
          counted = true;
          return holding_.load();
        });
      });
    }
  }
  ~HeldEventStreams() {
    Release();
    for (std::thread& reader : readers_) reader.join();
  }

  // Whether `count` streams have received their first bytes.
  bool AllOpen(int count) const {
    return zel::testing::WaitFor([&] { return receiving_ >= count; });
  }
  // Each stream ends at its next frame.
  void Release() { holding_ = false; }

 private:
  std::atomic<bool> holding_{true};
  std::atomic<int> receiving_{0};
  std::vector<std::thread> readers_;
};

// A page whose event stream is refused (every place taken) still shows
// the store, from the API, says that it is not live, and becomes live once
// a place is free; it never claims an empty store.
TEST_F(UiBrowserTest, APageRefusedItsEventStreamReadsTheListAndGoesLiveLater) {
  const std::string first = Capture("MZ before the page");
  ASSERT_EQ(first.size(), 64u);
  const UiAddress ui = StartUi();
  ASSERT_FALSE(ui.url.empty());
  auto held = std::make_unique<HeldEventStreams>(ui, 16);
  ASSERT_TRUE(held->AllOpen(16));
  // The server refuses a 17th stream (and were it to take it, the test
  // would not wait on it).
  int status = 0;
  httplib::Client("127.0.0.1", ui.port)
      .Get(
          "/api/events?token=" + ui.token,
          [&](const httplib::Response& response) {
            status = response.status;
            return false;
          },
          [](const char*, size_t) { return false; });
  ASSERT_EQ(status, 503);

  const std::unique_ptr<BrowserSession> started = StartBrowser();
  ASSERT_TRUE(started);
  BrowserSession& browser = *started;
  browser.Open(ui.url);
  EXPECT_FALSE(RowOnceIn(browser, first, "waiting").empty()) << "the page without its stream showed no entry";
  EXPECT_TRUE(Shows(browser, "summary", "1 entry"))
      << browser.Run("return document.getElementById('summary').textContent;").asString();
  EXPECT_TRUE(Shows(browser, "connection", "not live"))
      << browser.Run("return document.getElementById('connection').textContent;").asString();

  // A capture by another process: the held streams end at its frame, and
  // the page, trying again, gets a stream of its own.
  held->Release();
  const std::string second = Capture("MZ after the streams were let go");
  held.reset();
  EXPECT_TRUE(Shows(browser, "connection", "live"))
      << browser.Run("return document.getElementById('connection').textContent;").asString();
  EXPECT_FALSE(RowOnceIn(browser, second, "waiting").empty());
}

}  // namespace
}  // namespace pendractl::testing
