#include "tools/pendractl/server_probe.h"

#include <json/json.h>

#include <exception>
#include <memory>
#include <vector>

#include "framework/utils/file_content.h"
#include "framework/utils/platform/environment.h"
#include "framework/utils/text.h"
#include "generated/incidentservice.pb.h"
#include "generated/vesk.pb.h"
#include "zel/pkt2/pkt2.h"

namespace pendractl {

namespace {

// A text setting of the settings file (PENDRA_SETTINGS_FILE), or `fallback`.
std::string ConfiguredText(const char* key, const std::string& fallback) {
  std::wstring file;
  if (!zel::platform::GetEnvironmentVariable(L"PENDRA_SETTINGS_FILE", &file)) return fallback;
  try {
    const std::vector<uint8_t> bytes = zel::utils::get_file_content(file);
    const char* text = reinterpret_cast<const char*>(bytes.data());
    Json::Value root;
    const std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
    if (reader->parse(text, text + bytes.size(), &root, nullptr) && root.isObject()) {
      const Json::Value& value = root[key];
      if (value.isString()) return value.asString();
    }
  } catch (const std::exception&) {
    // An unreadable settings file leaves the module with its defaults too.
  }
  return fallback;
}

}  // namespace

std::string ConfiguredServer() {
  return ConfiguredText("korvodef://config/Pendra/IncidenceServer", kDefaultIncidentServer);
}

std::string ConfiguredFleetToken() { return ConfiguredText("korvodef://config/Pendra/FleetToken", ""); }

// Any HTTP answer from the result endpoint is a server that listens; what
// it says tells whether it is an incident server. Sent through the
// module's own transport, so that an answer without end (endless headers or
// body) is cut off at the caps the module itself applies.
std::string ServerProblem(const std::string& server, int* http_status, int* answer_status) {
  korvo::incidentservice::proto::IncidentRequest query;
  query.set_hash(std::string(32, '\0'));
  query.set_client_identity("pendractl doctor");
  korvo::vesk::proto::Request envelope;
  envelope.set_version(korvo::vesk::proto::ENVELOPE_V1);
  envelope.set_body(query.SerializeAsString());
  std::string buffer = envelope.SerializeAsString();
  const std::string url = "http://" + server + "/v1/result";

  try {
    std::shared_ptr<zel::pkt2::IPkt2Client> client;
    zel::pkt2::CreatePkt2Module()->CreateClient(client, "pendractl", "", "pendractl", PENDRACTL_VERSION,
                                                "pendractl doctor");
    client->SetConnectTimeout(2000);
    client->SetTotalTimeout(5000);
    // Sent as the module sends it, so that a server of a fleet answers the
    // probe as it answers the module.
    zel::pkt2::HeaderMap headers;
    const std::string fleet_token = ConfiguredFleetToken();
    if (!fleet_token.empty()) headers.emplace(L"X-Pendra-Fleet-Token", zel::to_wide(fleet_token));
    const uint32_t status =
        client->SendTransaction(0, zel::to_wide(url), buffer, headers.empty() ? nullptr : &headers);
    if (http_status != nullptr) *http_status = static_cast<int>(status);
    if (answer_status != nullptr) {
      korvo::vesk::proto::Response response;
      *answer_status = response.ParseFromString(buffer) && response.has_status() ? response.status() : -1;
    }
    return "";
  } catch (const zel::pkt2::transport_error& e) {
    if (e.http_status() == 0) {
      // The transport's message names its operation and the URL first; the
      // operator needs only the reason.
      const std::string message = e.what();
      const std::string after = url + ": ";
      const size_t at = message.find(after);
      return at == std::string::npos ? message : message.substr(at + after.size());
    }
    if (http_status != nullptr) *http_status = static_cast<int>(e.http_status());
    if (answer_status != nullptr) *answer_status = -1;
    return "";
  } catch (const std::invalid_argument& e) {
    return e.what();
  }
}

}  // namespace pendractl
