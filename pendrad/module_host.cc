/*
 * Prepares the files and environment variables the pendra module works from, then starts the
 * module. The constructor does it in a fixed order: choose the paths, merge the configured values
 * into the JSON files, read the settings back, settle the identity, and initialize the module
 * last. Steps that write or check something throw std::runtime_error, so a ModuleHost that exists
 * has a started module.
 */
#include "pendrad/module_host.h"

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include <json/json.h>

#include "pendrad/platform/files.h"
#include "pendrad/platform/process.h"
#include "pendrad/wide_text.h"

namespace pendrad {

namespace {

// "/data" and "/data/" both give "/data/logs" for "logs"; an empty folder gives the bare name.
std::string Join(const std::string& folder, const std::string& name) {
  return folder.empty() || folder.back() == '/' ? folder + name : folder + "/" + name;
}

std::string FolderOf(const std::string& path) { return path.substr(0, path.find_last_of('/')); }

// Merges `change` into the JSON object of the file, as `pendractl init` does.
void MergeJsonFile(const std::string& path, const std::function<void(Json::Value&)>& change) {
  // A file that cannot be read counts as an empty object, so the first run creates it.
  Json::Value root(Json::objectValue);
  std::string text;
  std::string error;
  if (platform::ReadWholeFile(path, &text, &error)) {
    const std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
    // Text that does not parse is refused and the file left alone; going on would replace whatever
    // it holds with the new values only.
    if (!reader->parse(text.data(), text.data() + text.size(), &root, &error) || !root.isObject()) {
      throw std::runtime_error("" + path + " is not a JSON object: " + error);
    }
  }
  // `change` works on everything read, so keys it does not touch are written back with the rest.
  change(root);
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "  ";
  // The folder must exist before the file is put in it; the || stops at the first failure, and
  // `error` then tells of that one.
  if (!platform::MakeFolders(FolderOf(path), &error) ||
      !platform::ReplaceFile(path, Json::writeString(builder, root) + '\n', &error)) {
    throw std::runtime_error("cannot write " + path + ": " + error);
  }
}

// The token is one line of text: a trailing line end is dropped, anything
// else that is no printable text refuses the file, so that a wrong file
// never becomes a header.
std::string ReadFleetToken(const std::string& path) {
  constexpr size_t kMaxTokenBytes = 4096;
  std::string token;
  std::string error;
  if (!platform::ReadWholeFile(path, &token, &error)) {
    throw std::runtime_error("cannot read the fleet token file " + path + ": " + error);
  }
  while (!token.empty() && (token.back() == '\n' || token.back() == '\r')) token.pop_back();
  if (token.empty()) throw std::runtime_error("the fleet token file " + path + " is empty");
  // Measured after the line end is cut off, so a token of exactly 4096 bytes with a line end
  // passes.
  if (token.size() > kMaxTokenBytes) {
    throw std::runtime_error("the fleet token file " + path + " holds more than 4096 bytes");
  }
  // Taken as unsigned, so that bytes from 0x80 up do not look negative and count as control
  // characters. A line end inside the text, as in "ab\ncd", is caught here.
  for (const unsigned char c : token) {
    if (c < 0x20 || c == 0x7f) {
      throw std::runtime_error("the fleet token file " + path + " holds a control character; a token is one line");
    }
  }
  return token;
}

// Unlike MergeJsonFile, this does not throw: a file that is absent, broken or no object gives an
// empty object, and the readers below fall back to their defaults.
Json::Value ReadSettings(const std::string& settings_file) {
  std::string text;
  std::string error;
  Json::Value root;
  if (!platform::ReadWholeFile(settings_file, &text, &error)) return Json::Value(Json::objectValue);
  const std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
  if (!reader->parse(text.data(), text.data() + text.size(), &root, &error) || !root.isObject()) {
    return Json::Value(Json::objectValue);
  }
  return root;
}

// The module's analysis time-out; the module's own default when the
// settings do not say (or cannot be read: the module then uses it too).
int32_t TimeoutMinutesOf(const Json::Value& settings) {
  // A missing key gives a null value, which is no int, so it leads to the default just as a string
  // such as "90" does.
  const Json::Value& minutes = settings["korvodef://config/Pendra/TimeoutMinutes"];
  return minutes.isInt() ? minutes.asInt() : 360;
}

std::string FleetTokenOf(const Json::Value& settings) {
  const Json::Value& token = settings["korvodef://config/Pendra/FleetToken"];
  // A token that is no string counts as none.
  return token.isString() ? token.asString() : std::string();
}

}  // namespace

// Options left empty in the configuration change nothing in the files, so a value stored by an
// earlier run stays in force.
ModuleHost::ModuleHost(const Config& config) {
  // The places the library uses when the variables are unset.
  std::string settings_file = "/var/lib/KORVO Software/Korvo/settings.json";
  std::string registry_file = "/var/lib/KORVO Software/registry.json";
  if (!config.data_folder.empty()) {
    std::string error;
    if (!platform::MakeFolders(Join(config.data_folder, "logs"), &error)) {
      throw std::runtime_error("cannot create the data folder " + config.data_folder + ": " + error);
    }
    settings_file = Join(config.data_folder, "settings.json");
    registry_file = Join(config.data_folder, "registry.json");
    // The variables are set before the module is acquired below and name the same files that the
    // merges write to.
    platform::SetEnvironmentVariable("PENDRA_COMMON_APPDATA", config.data_folder);
    platform::SetEnvironmentVariable("PENDRA_SETTINGS_FILE", settings_file);
    platform::SetEnvironmentVariable("PENDRA_REGISTRY_FILE", registry_file);
    platform::SetEnvironmentVariable("PENDRA_LOG_FILE", Join(Join(config.data_folder, "logs"), "pendra.log"));
  }
  if (!config.server.empty()) {
    MergeJsonFile(settings_file, [&](Json::Value& root) {
      root["korvodef://config/Pendra/IncidenceServer"] = config.server;
    });
  }
  if (!config.fleet_token_file.empty()) {
    // Read before the merge begins, so a refused token file throws without the settings being
    // rewritten for it.
    const std::string token = ReadFleetToken(config.fleet_token_file);
    MergeJsonFile(settings_file, [&](Json::Value& root) { root["korvodef://config/Pendra/FleetToken"] = token; });
  }
  if (!config.program_folder.empty()) {
    MergeJsonFile(registry_file, [&](Json::Value& root) {
      // The whole registry path is a single key with backslashes in it, not nested objects.
      // Looking it up creates what is missing and keeps other values beside "ProgramFolder".
      Json::Value& value = root["SOFTWARE\\KORVO Software\\Korvo"]["ProgramFolder"];
      value["type"] = "REG_SZ";
      value["text"] = config.program_folder;
    });
  }
  {
    // Read only after the merges, so the token is the one just written or, when none is
    // configured, the one the file already held.
    const Json::Value settings = ReadSettings(settings_file);
    timeout_minutes_ = TimeoutMinutesOf(settings);
    fleet_token_ = FleetTokenOf(settings);
  }
  // The configured identity comes first, then the host name, then the fixed name, so the identity
  // is not empty when the module gets it.
  identity_ = config.identity.empty() ? platform::HostName() : config.identity;
  if (identity_.empty()) identity_ = "pendrad";
  try {
    module_ = zel::pendra::detail::AcquirePendraModule();
    // Each machine is an endpoint of its own to the back end.
    module_->Initialize(L"pendrad", L"1", WideFromBytes(identity_));
  } catch (const std::exception& e) {
    // The destructor does not run when a constructor throws, so the module is let go here before
    // the error is passed on with its context.
    module_.reset();
    throw std::runtime_error(std::string("the pendra module failed to start: ") + e.what());
  }
}

// Gives up this host's share of the module; other holders of the shared pointer would keep it
// alive.
ModuleHost::~ModuleHost() { module_.reset(); }

}  // namespace pendrad
