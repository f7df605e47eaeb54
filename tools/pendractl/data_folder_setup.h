// `pendractl init`: the settings file and the machine registry file of a data
// folder, so that a module started on it finds its back end and its
// submitter without root.
#pragma once

#include <string>

namespace pendractl {

struct DataFolderSettings {
  std::string server;          // HOST:PORT of the incident server; empty keeps the default
  std::string program_folder;  // folder of zelSender; empty keeps what is set
  int timeout_minutes = 0;     // 0 keeps the default
  // A file holding the back end's fleet token, written into the settings as
  // "korvodef://config/Pendra/FleetToken"; empty keeps what is set. A file,
  // so that the token is on no command line other users can see.
  std::string fleet_token_file;
};

// Merges into existing files; throws InputError when they cannot be written.
// Each file is written in the data folder's ".staging" folder and renamed
// into place; an init holds ".staging/init.lock" while it works, so that
// it can first remove what an init cut short left there (and in the data
// folder itself, where earlier versions staged).
void WriteDataFolderSettings(const std::string& data_folder, const DataFolderSettings& settings);

}  // namespace pendractl
