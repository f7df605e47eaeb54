// zelSender: sends the request files waiting in a submit folder to the
// analysis back end.
//
//   zelSender --send submits --path FOLDER
//
// The back end is the "korvodef://config/Pendra/SubmissionServer" setting
// (HOST:PORT), else the incident server's; a settings file that users other
// than root and zelSender's own could change is not read (the default
// server is used) and is logged. The "korvodef://config/Pendra/FleetToken"
// setting, when set, goes with every request as the fleet token. Exit code 0
// when nothing is left waiting (and for --help and --version), 1 when files
// were kept or rejected, 2 for a bad command line.
#include <exception>
#include <memory>
#include <string>

#include <CLI/CLI.hpp>

#include "components/zelsender/sender.h"
#include "framework/utils/platform/trusted_file.h"
#include "framework/utils/text.h"
#include "zel/log/log_module.h"
#include "zel/settings/property.h"

namespace {

constexpr int kRefused = 5;  // a settings file that other users could change

// Requests would otherwise go wherever another user's settings point.
void LogRefusedSettings() {
  try {
    const std::wstring file = zel::settings::SettingsFilePath();
    std::wstring culprit;
    if (zel::platform::IsTrustedForConfiguration(file, &culprit)) return;
    std::shared_ptr<zel::log::ILogger> logger;
    zel::log::detail::AcquireLogModule()->GetLogger(logger);
    if (logger) {
      logger->WriteText(3, "zelsender", L"Settings file refused, other users may change " + culprit + L": " + file);
    }
  } catch (const std::exception&) {
    // Without a data folder there is no settings file to name.
  }
}

// Empty when not configured or not readable: the back end then says 401
// and the requests wait.
std::wstring FleetToken() {
  std::wstring token;
  if (zel::settings::GetProperty(L"korvodef://config/Pendra/FleetToken", L"", token) != 0) return std::wstring();
  return token;
}

std::wstring SubmissionServer() {
  std::wstring incidence_server;
  const int result = zel::settings::GetProperty(L"korvodef://config/Pendra/IncidenceServer", L"127.0.0.1:8714",
                                                incidence_server);
  if (result == kRefused) LogRefusedSettings();
  if (result != 0) incidence_server = L"127.0.0.1:8714";
  std::wstring server;
  if (zel::settings::GetProperty(L"korvodef://config/Pendra/SubmissionServer", incidence_server.c_str(),
                                 server) != 0) {
    server = incidence_server;
  }
  return server;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"zelSender: sends waiting submissions to the analysis back end"};
  std::string what;
  std::string folder;
  app.add_option("--send", what, "What to send")->required()->check(CLI::IsMember({"submits"}));
  app.add_option("--path", folder, "The submit folder")->required();
  app.set_version_flag("--version", std::string("zelSender ") + ZELSENDER_VERSION, "Print the version and exit");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // --help and --version are parse "errors" that exit 0.
    return app.exit(e) == 0 ? 0 : 2;
  }
  // It runs hidden on the host's behalf: what it did goes to its log only.
  const zelsender::SendReport report =
      zelsender::SendWaitingRequests(zel::to_wide(folder), SubmissionServer(), FleetToken());
  return report.kept + report.rejected == 0 ? 0 : 1;
}
