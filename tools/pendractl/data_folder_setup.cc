#include "tools/pendractl/data_folder_setup.h"

#include <filesystem>
#include <fstream>

#include <json/json.h>

#include "framework/utils/file_replacement.h"
#include "framework/utils/text.h"
#include "tools/pendractl/file_digest.h"

namespace pendractl {

namespace {

Json::Value ReadJsonObject(const std::filesystem::path& path) {
  Json::Value root(Json::objectValue);
  std::ifstream in(path, std::ios::binary);
  if (!in) return root;
  Json::CharReaderBuilder builder;
  std::string errors;
  if (!Json::parseFromStream(builder, in, &root, &errors) || !root.isObject()) {
    throw InputError(path.string() + " is not a JSON object: " + errors);
  }
  return root;
}

// Written beside the file and renamed over it, so that it is private to
// the user whatever the umask, and whole whenever it is read.
void WriteJson(const std::filesystem::path& path, const Json::Value& root) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "  ";
  const std::string text = Json::writeString(builder, root) + '\n';
  try {
    zel::utils::write_file_replacing(zel::to_wide(path.string()), text.data(), text.size(),
                                     zel::to_wide(path.parent_path().string()), nullptr);
  } catch (const std::exception&) {
    throw InputError("cannot write " + path.string());
  }
}

}  // namespace

void WriteDataFolderSettings(const std::string& data_folder, const DataFolderSettings& settings) {
  const std::filesystem::path root = std::filesystem::absolute(data_folder);

  const std::filesystem::path settings_file = root / "settings.json";
  Json::Value values = ReadJsonObject(settings_file);
  if (!settings.server.empty()) values["korvodef://config/Pendra/IncidenceServer"] = settings.server;
  if (settings.timeout_minutes > 0) values["korvodef://config/Pendra/TimeoutMinutes"] = settings.timeout_minutes;
  WriteJson(settings_file, values);

  if (!settings.program_folder.empty()) {
    const std::filesystem::path registry_file = root / "registry.json";
    Json::Value registry = ReadJsonObject(registry_file);
    Json::Value& value = registry["SOFTWARE\\KORVO Software\\Korvo"]["ProgramFolder"];
    value["type"] = "REG_SZ";
    value["text"] = std::filesystem::absolute(settings.program_folder).string();
    WriteJson(registry_file, registry);
  }
}

}  // namespace pendractl
