// The console as a person meets it in the browser: its pages by title,
// their text and HTTP status, and signing in through the form. For the
// tests that drive the console in headless Chromium (testing/browser_session.h).
#pragma once

#include <json/json.h>

#include <string>

#include "testing/browser_session.h"
#include "testing/wait_for.h"

namespace pendra::server::testing {

class ConsoleInBrowser {
 public:
  static constexpr char kTitleEnd[] = " \u00B7 pendra console";

  // Whether Chromium and its driver are installed; the reason when not.
  static std::string BrowserMissing() {
    if (std::filesystem::exists(zel::testing::kChromium) && std::filesystem::exists(zel::testing::kChromeDriver)) {
      return {};
    }
    return "the console's browser path needs Chromium and its driver: apt-get install chromium chromium-driver";
  }

  ConsoleInBrowser(zel::testing::BrowserSession& browser, int port) : browser_(browser), port_(port) {}

  std::string Url(const std::string& path = "") const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/console" + path;
  }

  // Whether the browser comes to show the page titled `title`.
  bool Shows(const std::string& title) {
    return zel::testing::WaitFor([&] {
      return Text(browser_.Run("return document.readyState === 'complete' && document.title;")) == title + kTitleEnd;
    });
  }
  std::string Title() { return Text(browser_.Run("return document.title;")); }
  std::string BodyText() { return Text(browser_.Run("return document.body ? document.body.innerText : '';")); }
  // The HTTP status of the page the browser shows.
  int Status() {
    const Json::Value status = browser_.Run("return performance.getEntriesByType('navigation')[0].responseStatus;");
    return status.isInt() ? status.asInt() : -1;
  }

  // Signs in through the form, as a person does; the page that follows is
  // the caller's to wait for.
  void SignIn(const std::string& name, const std::string& password) {
    browser_.Open(Url("/login"));
    if (!Shows("Sign in")) ADD_FAILURE() << "no sign-in page: " << Title();
    browser_.Run("document.getElementById('name').value = " + Quoted(name) +
                 "; document.getElementById('password').value = " + Quoted(password) +
                 "; document.querySelector('form.login button[type=submit]').click(); return null;");
  }

  // `value` as a JavaScript string.
  static std::string Quoted(const std::string& value) { return zel::testing::WriteJson(Json::Value(value)); }

  // A script's answer as text; "" when it is none (a page between two loads
  // answers with an error object).
  static std::string Text(const Json::Value& value) { return value.isString() ? value.asString() : std::string(); }

 private:
  zel::testing::BrowserSession& browser_;
  int port_;
};

}  // namespace pendra::server::testing
