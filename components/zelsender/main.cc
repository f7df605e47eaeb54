// zelSender: sends the request files waiting in a submit folder to the
// analysis back end.
//
//   zelSender --send submits --path FOLDER
//
// The back end is the "korvodef://config/Pendra/SubmissionServer" setting
// (HOST:PORT), else the incident server's. Exit code 0 when nothing is left
// waiting, 1 when files were kept or rejected, 2 for a bad command line.
#include <CLI/CLI.hpp>

#include "components/zelsender/sender.h"
#include "framework/utils/text.h"
#include "zel/settings/property.h"

namespace {

std::wstring SubmissionServer() {
  std::wstring incidence_server;
  if (zel::settings::GetProperty(L"korvodef://config/Pendra/IncidenceServer", L"127.0.0.1:8714",
                                 incidence_server) != 0) {
    incidence_server = L"127.0.0.1:8714";
  }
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
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    app.exit(e);
    return 2;
  }
  // It runs hidden on the host's behalf: what it did goes to its log only.
  const zelsender::SendReport report = zelsender::SendWaitingRequests(folder, SubmissionServer());
  return report.kept + report.rejected == 0 ? 0 : 1;
}
