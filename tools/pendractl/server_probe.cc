#include "tools/pendractl/server_probe.h"

#include <httplib.h>
#include <json/json.h>

#include <chrono>
#include <exception>
#include <memory>
#include <vector>

#include "framework/utils/file_content.h"
#include "framework/utils/platform/environment.h"
#include "generated/incidentservice.pb.h"
#include "generated/vesk.pb.h"

namespace pendractl {

std::string ConfiguredServer() {
  std::wstring file;
  if (!zel::platform::GetEnvironmentVariable(L"PENDRA_SETTINGS_FILE", &file)) return kDefaultIncidentServer;
  try {
    const std::vector<uint8_t> bytes = zel::utils::get_file_content(file);
    const char* text = reinterpret_cast<const char*>(bytes.data());
    Json::Value root;
    const std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
    if (reader->parse(text, text + bytes.size(), &root, nullptr) && root.isObject()) {
      const Json::Value& server = root["korvodef://config/Pendra/IncidenceServer"];
      if (server.isString()) return server.asString();
    }
  } catch (const std::exception&) {
    // An unreadable settings file leaves the module with its defaults too.
  }
  return kDefaultIncidentServer;
}

// Any HTTP answer from the result endpoint is a server that listens; what
// it says tells whether it is an incident server.
std::string ServerProblem(const std::string& server, int* http_status, int* answer_status) {
  korvo::incidentservice::proto::IncidentRequest query;
  query.set_hash(std::string(32, '\0'));
  query.set_client_identity("pendractl doctor");
  korvo::vesk::proto::Request envelope;
  envelope.set_version(korvo::vesk::proto::ENVELOPE_V1);
  envelope.set_body(query.SerializeAsString());

  httplib::Client client("http://" + server);
  client.set_connection_timeout(std::chrono::seconds(2));
  client.set_read_timeout(std::chrono::seconds(5));
  const httplib::Result answer = client.Post("/v1/result", envelope.SerializeAsString(), "application/octet-stream");
  if (answer) {
    if (http_status != nullptr) *http_status = answer->status;
    if (answer_status != nullptr) {
      korvo::vesk::proto::Response response;
      *answer_status = answer->status == 200 && response.ParseFromString(answer->body) && response.has_status()
                           ? response.status()
                           : -1;
    }
    return "";
  }
  switch (answer.error()) {
    case httplib::Error::Connection:
      return "the connection was refused or failed";
    case httplib::Error::ConnectionTimeout:
      return "no connection within 2 s";
    default:
      return httplib::to_string(answer.error());
  }
}

}  // namespace pendractl
