#include "tools/pendractl/data_folder_setup.h"

#include <exception>
#include <memory>
#include <vector>

#include <json/json.h>

#include "framework/utils/file_content.h"
#include "framework/utils/file_replacement.h"
#include "framework/utils/lock_file.h"
#include "framework/utils/platform/error_text.h"
#include "framework/utils/platform/last_error.h"
#include "framework/utils/staged_files.h"
#include "framework/utils/text.h"
#include "tools/pendractl/file_digest.h"
#include "tools/pendractl/paths.h"

namespace pendractl {

namespace {

// The data folder's own staging folder: where init writes a file before
// it takes the place of the real one, and where an init cut short leaves
// it. Its lock file makes two inits take turns, so that each may clear
// everything the folder holds but the lock.
constexpr char kStagingFolder[] = ".staging";
constexpr char kLockFile[] = "init.lock";

Json::Value ReadJsonObject(const std::string& path) {
  Json::Value root(Json::objectValue);
  std::vector<uint8_t> content;
  try {
    if (!zel::utils::try_get_file_content(zel::to_wide(path), &content)) return root;
  } catch (const std::exception&) {
    return root;  // a file that cannot be read is written anew, as a missing one is
  }
  const std::string text(content.begin(), content.end());
  const std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
  std::string errors;
  // Valid JSON of another type, such as an array, is refused too, because the callers set members
  // by name. In that case the parser has reported nothing and errors adds no reason.
  if (!reader->parse(text.data(), text.data() + text.size(), &root, &errors) || !root.isObject()) {
    throw InputError(path + " is not a JSON object: " + errors);
  }
  return root;
}

// Written in the staging folder and renamed over the file, so that it is
// private to the user whatever the umask, and whole whenever it is read.
void WriteJson(const std::string& staging, const std::string& path, const Json::Value& root) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "  ";
  const std::string text = Json::writeString(builder, root) + '\n';
  try {
    zel::utils::write_file_replacing(zel::to_wide(path), text.data(), text.size(), zel::to_wide(staging), nullptr);
  } catch (const std::exception&) {
    throw InputError("cannot write " + path);
  }
}

}  // namespace

namespace {

// The token in `path`, without a final line end; throws InputError naming
// the file, and never quoting what it holds.
std::string ReadFleetToken(const std::string& path) {
  constexpr size_t kMaxTokenBytes = 4096;
  std::vector<uint8_t> bytes;
  try {
    bytes = zel::utils::get_file_content(zel::to_wide(path));
  } catch (const std::exception& e) {
    throw InputError("cannot read the fleet token file " + path + ": " + e.what());
  }
  std::string token(bytes.begin(), bytes.end());
  while (!token.empty() && (token.back() == '\n' || token.back() == '\r' || token.back() == ' ')) token.pop_back();
  if (token.empty()) throw InputError("the fleet token file " + path + " is empty");
  if (token.size() > kMaxTokenBytes) {
    throw InputError("the fleet token file " + path + " holds more than " + std::to_string(kMaxTokenBytes) + " bytes");
  }
  for (const char c : token) {
    // It travels as an HTTP header value.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      throw InputError("the fleet token file " + path + " holds a control character; a token is one line of text");
    }
  }
  return token;
}

}  // namespace

void WriteDataFolderSettings(const std::string& data_folder, const DataFolderSettings& settings) {
  // Read before anything is written, so that a bad token file changes nothing.
  const std::string fleet_token = settings.fleet_token_file.empty() ? "" : ReadFleetToken(settings.fleet_token_file);
  const std::string root = AbsolutePath(data_folder);
  const std::string staging = JoinPath(root, kStagingFolder);
  const std::string lock_path = JoinPath(staging, kLockFile);
  const zel::utils::lock_file_slot lock = zel::utils::lock_file_slot::lock(zel::to_wide(lock_path), 0);
  if (!lock.held()) {
    throw InputError("cannot lock " + lock_path + ": " + zel::platform::ErrorText(zel::platform::LastError()));
  }
  // What an init cut short left: in the staging folder, and from the
  // versions that staged in the data folder itself, beside the files.
  // Another init cannot be under way while the lock is held.
  zel::utils::remove_stale_staged_files(zel::to_wide(staging), 0);
  zel::utils::remove_stale_staged_files(zel::to_wide(root), 0);

  const std::string settings_file = JoinPath(root, "settings.json");
  Json::Value values = ReadJsonObject(settings_file);
  if (!settings.server.empty()) values["korvodef://config/Pendra/IncidenceServer"] = settings.server;
  if (settings.timeout_minutes > 0) values["korvodef://config/Pendra/TimeoutMinutes"] = settings.timeout_minutes;
  if (!fleet_token.empty()) values["korvodef://config/Pendra/FleetToken"] = fleet_token;
  WriteJson(staging, settings_file, values);

  if (!settings.program_folder.empty()) {
    const std::string registry_file = JoinPath(root, "registry.json");
    Json::Value registry = ReadJsonObject(registry_file);
    Json::Value& value = registry["SOFTWARE\\KORVO Software\\Korvo"]["ProgramFolder"];
    value["type"] = "REG_SZ";
    value["text"] = AbsolutePath(settings.program_folder);
    WriteJson(staging, registry_file, registry);
  }
}

}  // namespace pendractl
