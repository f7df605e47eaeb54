// A real browser for the tests of web pages: headless Chromium, driven over
// the WebDriver protocol by Debian's chromedriver (a driver of the test's
// own on a free port), and axe-core run on the page it shows.
//
// Every call waits at most a minute for the driver; the session (and its
// browser with it) ends and the driver is killed when the session goes,
// whether the test passed or not. Tests that use it link JsonCpp and
// OpenSSL's libcrypto.
#pragma once

#include <httplib.h>
#include <json/json.h>
#include <openssl/evp.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/background_program.h"

namespace zel::testing {

constexpr char kChromium[] = "/usr/bin/chromium";
constexpr char kChromeDriver[] = "/usr/bin/chromedriver";

inline Json::Value ParseJson(const std::string& text) {
  Json::Value value;
  std::istringstream in(text);
  in >> value;
  return value;
}

inline std::string WriteJson(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  return Json::writeString(builder, value);
}

inline std::string FromBase64(const std::string& text) {
  std::string bytes(text.size() / 4 * 3, '\0');
  const int size = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                                   reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (size < 0) return std::string();
  // The block's padding decodes as zero bytes.
  const size_t padding = text.size() - text.find_last_not_of('=') - 1;
  bytes.resize(static_cast<size_t>(size) - padding);
  return bytes;
}

// One browser session of a chromedriver that the session owns.
// Why axe-core is not at `axe_script`, as the build's install wrote it when
// the npm registry was out of reach (unavailable.txt beside node_modules),
// or empty.
inline std::string AxeCoreUnavailable(const std::filesystem::path& axe_script) {
  const std::filesystem::path why = axe_script.parent_path().parent_path().parent_path() / "unavailable.txt";
  return std::filesystem::exists(why) ? ReadWhole(why) : std::string();
}

class BrowserSession {
 public:
  BrowserSession(std::unique_ptr<BackgroundProgram> driver, int driver_port, const std::filesystem::path& profile)
      : driver_program_(std::move(driver)), driver_("127.0.0.1", driver_port) {
    driver_.set_read_timeout(std::chrono::seconds(60));
    driver_.set_connection_timeout(std::chrono::seconds(10));
    Json::Value options(Json::objectValue);
    options["binary"] = kChromium;
    for (const std::string& argument : std::vector<std::string>{"--headless=new", "--no-sandbox", "--disable-gpu", "--window-size=1600,900",
                                       "--user-data-dir=" + profile.string()}) {
      options["args"].append(argument);
    }
    Json::Value capabilities(Json::objectValue);
    capabilities["capabilities"]["alwaysMatch"]["browserName"] = "chrome";
    capabilities["capabilities"]["alwaysMatch"]["goog:chromeOptions"] = options;
    const Json::Value answer = Call("POST", "/session", capabilities);
    id_ = answer["value"]["sessionId"].asString();
    if (id_.empty()) error_ = WriteJson(answer);
  }
  ~BrowserSession() {
    if (!id_.empty()) driver_.Delete("/session/" + id_);
  }
  BrowserSession(const BrowserSession&) = delete;
  BrowserSession& operator=(const BrowserSession&) = delete;

  bool started() const { return !id_.empty(); }
  const std::string& error() const { return error_; }

  void Open(const std::string& url) {
    Json::Value body(Json::objectValue);
    body["url"] = url;
    Call("POST", "/session/" + id_ + "/url", body);
  }

  // What `script` (the body of a function) returns.
  Json::Value Run(const std::string& script) {
    Json::Value body(Json::objectValue);
    body["script"] = script;
    body["args"] = Json::Value(Json::arrayValue);
    return Call("POST", "/session/" + id_ + "/execute/sync", body)["value"];
  }

  // What `script` (the body of a function whose last argument is the
  // callback) gives the callback.
  Json::Value RunAsync(const std::string& script) {
    Json::Value body(Json::objectValue);
    body["script"] = script;
    body["args"] = Json::Value(Json::arrayValue);
    return Call("POST", "/session/" + id_ + "/execute/async", body)["value"];
  }

  void SetWindowSize(int width, int height) {
    Json::Value body(Json::objectValue);
    body["width"] = width;
    body["height"] = height;
    Call("POST", "/session/" + id_ + "/window/rect", body);
  }

  // The window sized so that the page gets `width` × `height` pixels,
  // whatever the browser's own frame takes.
  void SetViewportSize(int width, int height) {
    SetWindowSize(width, height);
    const Json::Value frame = Run("return [window.outerWidth - window.innerWidth, "
                                  "window.outerHeight - window.innerHeight];");
    if (frame.isArray() && frame.size() == 2) {
      SetWindowSize(width + frame[0].asInt(), height + frame[1].asInt());
    }
  }

  // The page as the browser shows it, a PNG.
  std::string Screenshot() { return FromBase64(Call("GET", "/session/" + id_ + "/screenshot", {})["value"].asString()); }

  // The serious and critical violations axe-core (the script at
  // `axe_script`) finds on the page, one "rule (impact): targets" each.
  // WebDriver's scripts are the browser's own, outside the page's policy, so
  // a page that allows no script is checked all the same.
  Json::Value SeriousAccessibilityViolations(const std::filesystem::path& axe_script) {
    Run(ReadWhole(axe_script) + "\nreturn null;");
    return RunAsync(R"(
    const done = arguments[arguments.length - 1];
    axe.run(document, {resultTypes: ['violations']}).then((results) => done(results.violations
        .filter((v) => v.impact === 'serious' || v.impact === 'critical')
        .map((v) => v.id + ' (' + v.impact + '): ' + v.nodes.map((n) => n.target.join(' ')).join(', '))),
      (failure) => done(['axe failed: ' + failure]));)");
  }

 private:
  Json::Value Call(const std::string& method, const std::string& path, const Json::Value& body) {
    const httplib::Result answer = method == "GET" ? driver_.Get(path)
                                                   : driver_.Post(path, WriteJson(body), "application/json");
    if (!answer) return Json::Value(httplib::to_string(answer.error()));
    return ParseJson(answer->body);
  }

  // Declared first, so that it ends after the session it serves.
  std::unique_ptr<BackgroundProgram> driver_program_;
  httplib::Client driver_;
  std::string id_;
  std::string error_;
};

// A session of a chromedriver started for it, with its files and the
// browser's profile in `folder`; null (and the test failed, saying why)
// when there is none.
inline std::unique_ptr<BrowserSession> StartBrowserSession(const std::filesystem::path& folder) {
  const bool installed = std::filesystem::exists(kChromium) && std::filesystem::exists(kChromeDriver);
  // CI installs both (./run); a machine without them fails here, not in silence.
  EXPECT_TRUE(installed) << "the browser test needs Chromium and its driver: apt-get install chromium "
                            "chromium-driver (./run installs them)";
  if (!installed) return nullptr;
  // With --port=0 the driver takes a free IPv6 port and then the same
  // number on IPv4, which another process may hold; it exits then, and a
  // driver started again gets another port.
  std::unique_ptr<BackgroundProgram> driver;
  std::string started;
  for (int attempt = 0; attempt < 3 && started.empty(); ++attempt) {
    driver = std::make_unique<BackgroundProgram>(folder, "chromedriver-" + std::to_string(attempt),
                                                 std::vector<std::string>{kChromeDriver, "--port=0"});
    EXPECT_TRUE(driver->started());
    const std::string line = driver->WaitForLine([](const std::string& line) {
      return line.find("was started successfully on port ") != std::string::npos ||
             line.find("Exiting...") != std::string::npos;
    });
    if (line.find("was started successfully on port ") != std::string::npos) started = line;
  }
  EXPECT_FALSE(started.empty()) << driver->output() << driver->errors();
  if (started.empty()) return nullptr;
  const int driver_port = std::stoi(started.substr(started.rfind(' ') + 1));
  auto browser = std::make_unique<BrowserSession>(std::move(driver), driver_port, folder / "browser-profile");
  EXPECT_TRUE(browser->started()) << browser->error();
  if (!browser->started()) return nullptr;
  return browser;
}

}  // namespace zel::testing
