/*
 * Checks one data folder in a fixed order, collecting a result line for each finding, then prints
 * the lines and turns them into an exit code. Doctor first points the process at the folder
 * through UseDataFolder, and RunDoctor then builds a Checks object and runs it once. The product
 * folder found at the start locates the settings file, the store folders and the leftovers. The
 * settings check also leaves the server address and whether a fleet token is set for the server
 * check, so it has to run earlier. A failed check does not stop the later ones, except when the
 * product folder itself cannot be named.
 */
#include "tools/pendractl/doctor.h"

#include <json/json.h>

#include <exception>
#include <iomanip>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "framework/utils/file_content.h"
#include "framework/utils/folder_listing.h"
#include "framework/utils/folders.h"
#include "framework/utils/paths.h"
#include "framework/utils/platform/clock.h"
#include "framework/utils/platform/environment.h"
#include "framework/utils/platform/executable.h"
#include "framework/utils/platform/file_status.h"
#include "framework/utils/platform/registry.h"
#include "framework/utils/platform/trusted_file.h"
#include "framework/utils/text.h"
#include "tools/pendractl/leftovers.h"
#include "tools/pendractl/paths.h"
#include "tools/pendractl/pendra_host.h"
#include "tools/pendractl/pendra_settings.h"
#include "tools/pendractl/server_probe.h"

namespace pendractl {

namespace {

// WriteDataFolderSettings stores the server under this same key. If the two spellings differed,
// the doctor would report and probe the default server whatever init had written.
constexpr char kIncidenceServerKey[] = "korvodef://config/Pendra/IncidenceServer";

std::string Narrow(const std::wstring& text) { return zel::to_narrow(text); }

// A path as a shell takes it.
std::string Quoted(const std::string& path) {
  // A path with none of these characters is returned bare, so that ordinary paths stay readable in
  // the commands printed.
  if (path.find_first_of(" '\"\\$`!*?[]{}()<>|&;#~") == std::string::npos) return path;
  std::string quoted = "'";
  // Nothing can be escaped inside single quotes, so a quote in the path closes the string, adds an
  // escaped quote and opens it again: it's becomes 'it'\''s'.
  for (const char c : path) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// The variable's value, or empty when it is not set.
std::wstring Environment(const wchar_t* name) {
  std::wstring value;
  return zel::platform::GetEnvironmentVariable(name, &value) ? value : std::wstring();
}

// Also false when the status cannot be had, so callers treat a missing path like one of the wrong
// kind.
bool IsKind(const std::wstring& path, zel::platform::FileKind kind) {
  zel::platform::FileStatus status;
  return zel::platform::GetFileStatus(path, &status) && status.kind == kind;
}

// The machine registry file the module reads: PENDRA_REGISTRY_FILE, else the
// layer's default.
std::wstring RegistryFile() {
  std::wstring file;
  std::wstring culprit;
  // Called for the path it fills in; the verdict and the culprit are not used here.
  zel::platform::IsRegistryTrusted(&file, &culprit);
  return file;
}

// Empty when `path` is trusted, else why not and how to mend it.
std::string DistrustOf(const std::wstring& path) {
  std::wstring culprit;
  if (zel::platform::IsTrustedForConfiguration(path, &culprit)) return "";
  // Both the reason and the chmod name the path reported as the culprit, not the `path` asked
  // about.
  return "other users may change " + Narrow(culprit) + "; run: chmod go-w " + Quoted(Narrow(culprit));
}

// One run over one data folder. The checks share its members, and each appends its findings
// through Add, so the order of the calls in Run is the order of the lines printed.
class Checks {
 public:
  // `data_folder`: the folder --data names, empty for the module's own places.
  explicit Checks(std::wstring data_folder)
      : data_folder_(std::move(data_folder)),
        ctl_(data_folder_.empty() ? std::string("pendractl") : "pendractl --data " + Quoted(Narrow(data_folder_))) {}

  // To be called once per object, as the list of checks is moved out to the caller.
  std::vector<DoctorCheck> Run() {
    try {
      product_ = zel::utils::product_data_folder();
    } catch (const std::exception& e) {
      // Without the product folder there is no place to look for settings, store or leftovers, so
      // this one failed line is the whole result.
      Add("data folder", CheckResult::kFailed,
          std::string("the product data folder cannot be named: ") + e.what() + "; run: pendractl --data FOLDER init");
      return std::move(checks_);
    }
    // Has to come before CheckServer, which probes the address kept here and words a refusal by
    // whether a token is set.
    CheckSettings();
    CheckEnabled();
    CheckRegistryAndSubmitter();
    CheckStoreFolders();
    CheckServer();
    CheckStaging();
    return std::move(checks_);
  }

 private:
  void Add(const char* name, CheckResult result, std::string detail) {
    checks_.push_back({name, result, std::move(detail)});
  }

  void CheckSettings() {
    std::wstring file = Environment(L"PENDRA_SETTINGS_FILE");
    if (file.empty()) file = zel::utils::join_path(product_, L"settings.json");
    // Only a warning, since defaults still apply. The early return leaves server_ empty, and
    // CheckServer then probes the default server.
    if (!IsKind(file, zel::platform::FileKind::kFile)) {
      Add("settings", CheckResult::kWarning,
          Narrow(file) + " is missing: every setting takes its default, the incident server " +
              kDefaultIncidentServer + " among them; run: " + ctl_ + " init --server HOST:PORT");
      return;
    }
    std::string text;
    try {
      const std::vector<uint8_t> bytes = zel::utils::get_file_content(file);
      text.assign(bytes.begin(), bytes.end());
    } catch (const std::exception& e) {
      Add("settings", CheckResult::kFailed,
          Narrow(file) + " cannot be read: " + e.what() + "; run: chmod u+r " + Quoted(Narrow(file)));
      return;
    }
    Json::Value root;
    std::string errors;
    const std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
    // The parser accepts other roots too: [1, 2] parses without an error, so the type is tested as
    // well. In that case `errors` is empty and the message leaves out the colon.
    if (!reader->parse(text.data(), text.data() + text.size(), &root, &errors) || !root.isObject()) {
      Add("settings", CheckResult::kFailed,
          Narrow(file) + " is not a JSON object" + (errors.empty() ? "" : ": " + errors) +
              "; mend it or remove it, then run: " + ctl_ +
              " init --server HOST:PORT");
      return;
    }
    // Looked at only once the file has parsed, so a file with both problems shows the JSON one
    // first. Returning here also leaves server_ empty, so the settings of a refused file are not
    // used for the probe.
    if (const std::string distrust = DistrustOf(file); !distrust.empty()) {
      Add("settings", CheckResult::kFailed, Narrow(file) + " is refused: " + distrust);
      return;
    }
    const Json::Value& server = root[kIncidenceServerKey];
    // A missing value, or one that is not a string, gives the default server; an empty string is
    // replaced in CheckServer.
    server_ = server.isString() ? server.asString() : kDefaultIncidentServer;
    // Whether a fleet token is set, never the token.
    const Json::Value& fleet_token = root["korvodef://config/Pendra/FleetToken"];
    // An empty string counts as no token, just as init does not write an empty one.
    fleet_token_set_ = fleet_token.isString() && !fleet_token.asString().empty();
    Add("settings", CheckResult::kOk,
        Narrow(file) + ": " + std::to_string(root.size()) + (root.size() == 1 ? " key" : " keys") +
            ", incident server " + server_ + (fleet_token_set_ ? ", a fleet token set" : ", no fleet token"));
  }

  // Read as the module reads it, through the settings library.
  void CheckEnabled() {
    const std::string disabled_by = PendraDisabledBy();
    if (disabled_by.empty()) {
      Add("pendra", CheckResult::kOk, "enabled");
    } else {
      // Being disabled is a warning, so it leaves the exit code at 0.
      Add("pendra", CheckResult::kWarning, PendraDisabledText(disabled_by));
    }
  }

  // Adds a registry line and a submitter line on every path, also when the first problem makes the
  // second check impossible, so that the output keeps its number of lines.
  void CheckRegistryAndSubmitter() {
    std::wstring folder;
    try {
      folder = zel::utils::product_program_folder();
    } catch (const std::exception& e) {
      Add("registry", CheckResult::kFailed,
          Narrow(RegistryFile()) + ": " + e.what() + "; run: " + ctl_ +
              " init --program-folder FOLDER_OF_ZELSENDER");
      Add("submitter", CheckResult::kFailed, "no program folder to look in; run: " + ctl_ +
                                                 " init --program-folder FOLDER_OF_ZELSENDER");
      return;
    }
    // Tells only that a program folder could be read from the registry; whether it exists is the
    // submitter line's concern.
    Add("registry", CheckResult::kOk, Narrow(RegistryFile()) + ": program folder " + Narrow(folder));
    if (!IsKind(folder, zel::platform::FileKind::kFolder)) {
      Add("submitter", CheckResult::kFailed,
          Narrow(folder) + " is not a folder; run: " + ctl_ + " init --program-folder FOLDER_OF_ZELSENDER");
      return;
    }
    const std::wstring submitter = zel::utils::join_path(folder, zel::platform::ExecutableFileName(L"zelSender"));
    if (!IsKind(submitter, zel::platform::FileKind::kFile)) {
      Add("submitter", CheckResult::kFailed,
          Narrow(submitter) + " is missing; run: " + ctl_ + " init --program-folder FOLDER_OF_ZELSENDER");
    } else if (const std::string distrust = DistrustOf(submitter); !distrust.empty()) {
      Add("submitter", CheckResult::kFailed, Narrow(submitter) + " is refused: " + distrust);
    } else {
      Add("submitter", CheckResult::kOk, Narrow(submitter));
    }
  }

  void CheckStoreFolders() {
    for (const wchar_t* name : {L"pendra", L"submit"}) {
      const std::wstring folder = zel::utils::join_path(product_, name);
      // Compared as a std::wstring because == on two wchar_t pointers would compare addresses, not
      // text.
      const std::string check = std::string(name == std::wstring(L"pendra") ? "entries" : "submissions") + " folder";
      if (!IsKind(folder, zel::platform::FileKind::kFolder)) {
        // A fresh data folder: nothing to mend.
        Add(check.c_str(), CheckResult::kOk, Narrow(folder) + " not made yet: the first host to use it makes it");
      } else if (const std::string distrust = DistrustOf(folder); !distrust.empty()) {
        Add(check.c_str(), CheckResult::kFailed, Narrow(folder) + ": " + distrust);
      } else {
        Add(check.c_str(), CheckResult::kOk, Narrow(folder));
      }
    }
  }

  void CheckServer() {
    // Empty when CheckSettings returned early or the settings hold an empty string.
    if (server_.empty()) server_ = kDefaultIncidentServer;
    int http_status = 0;
    // Starts below 0 because 0 is a real status, a result; a value still negative after the probe
    // means that no answer of an incident server was read.
    int answer_status = -1;
    const std::string problem = ServerProblem(server_, &http_status, &answer_status);
    const std::string mend = "; start it, or run: " + ctl_ + " init --server HOST:PORT";
    // Tested first, as the HTTP status says something only once the server has been reached. The
    // two refusals come before the test of answer_status, so that they get their own advice
    // instead of "no answer of an incident server".
    if (!problem.empty()) {
      Add("server", CheckResult::kFailed, server_ + " cannot be reached: " + problem + mend);
    } else if (http_status == 401) {
      Add("server", CheckResult::kFailed,
          server_ + " refuses the result query (HTTP 401): " +
              (fleet_token_set_ ? "the fleet token set is not the server's" : "it wants a fleet token") +
              "; run: " + ctl_ + " init --fleet-token-file FILE");
    } else if (http_status == 403) {
      Add("server", CheckResult::kFailed,
          server_ + " refuses the result query (HTTP 403): this endpoint is revoked; an administrator of the "
                    "server restores it");
    } else if (answer_status < 0) {
      Add("server", CheckResult::kFailed,
          server_ + " answers a result query with HTTP " + std::to_string(http_status) +
              " and no answer of an incident server" + mend);
    } else {
      Add("server", CheckResult::kOk,
          server_ + " answers the result query (status " + std::to_string(answer_status) +
              (answer_status == 0 ? ", a result)" : answer_status == 1 ? ", no such file)" : ")"));
    }
  }

  // One line per leftover, with its age and what becomes of it.
  void CheckStaging() {
    // Takes both folders, as the store's leftovers lie under the product folder and those of init
    // in the folder --data named.
    const std::vector<Leftover> leftovers = FindLeftovers(product_, data_folder_);
    for (const Leftover& leftover : leftovers) {
      Add("staging", leftover.stale ? CheckResult::kWarning : CheckResult::kOk,
          Narrow(leftover.path) + ", " + AgeText(leftover.age) + " old: " + leftover.what + "; " + leftover.fate);
    }
    // Keeps a staging line in the output when there is nothing to list.
    if (leftovers.empty()) Add("staging", CheckResult::kOk, "no leftovers of interrupted work");
  }

  std::vector<DoctorCheck> checks_;
  // Has to stay declared before ctl_: members are initialised in this order, and the initialiser
  // of ctl_ reads this one because the constructor's parameter has been moved from by then.
  std::wstring data_folder_;
  std::string ctl_;       // pendractl with the options that name this data folder
  std::wstring product_;  // the product data folder, where the store lives
  std::string server_;
  bool fleet_token_set_ = false;
};

}  // namespace

std::vector<DoctorCheck> RunDoctor(const std::string& data_folder) {
  // Made absolute so that the commands in the messages work from whatever folder they are run in.
  // An empty name stays empty, which Checks takes as the module's own places.
  return Checks(data_folder.empty() ? std::wstring() : zel::to_wide(AbsolutePath(data_folder))).Run();
}

const char* ResultName(CheckResult result) {
  switch (result) {
    case CheckResult::kOk:
      return "ok";
    case CheckResult::kWarning:
      return "warning";
    case CheckResult::kFailed:
      return "failed";
  }
  // Reached only by a value outside the enumeration. The switch has no default, so that a compiler
  // can warn when a new result is not handled.
  return "failed";
}

int Doctor(const std::string& data_folder, bool json) {
  std::vector<DoctorCheck> checks;
  if (!data_folder.empty() && !IsKind(zel::to_wide(AbsolutePath(data_folder)), zel::platform::FileKind::kFolder)) {
    checks.push_back({"data folder", CheckResult::kFailed,
                      AbsolutePath(data_folder) + " is not a folder; run: pendractl --data " +
                          Quoted(AbsolutePath(data_folder)) + " init --server HOST:PORT"});
  } else {
    // Has to come before RunDoctor, whose checks find their files through the environment this
    // sets.
    if (!data_folder.empty()) UseDataFolder(data_folder);
    checks = RunDoctor(data_folder);
  }
  bool failed = false;
  for (const DoctorCheck& check : checks) {
    // Warnings do not count, so a folder with nothing worse still gives exit code 0.
    failed |= check.result == CheckResult::kFailed;
    if (json) {
      Json::Value record;
      record["check"] = check.name;
      record["result"] = ResultName(check.result);
      record["detail"] = check.detail;
      Json::StreamWriterBuilder builder;
      // An empty indentation makes JsonCpp write the record on one line, so the output is one
      // record per line.
      builder["indentation"] = "";
      std::cout << Json::writeString(builder, record) << '\n';
    } else {
      // The result is padded to 8 characters and the check to 20, each followed by a blank, so the
      // check starts at column 9 and the detail at column 30, counted from 0. The tests cut the
      // lines at these columns.
      std::cout << std::left << std::setw(8) << ResultName(check.result) << ' ' << std::setw(20) << check.name << ' '
                << check.detail << '\n';
    }
  }
  std::cout.flush();
  return failed ? kDoctorFailed : 0;
}

}  // namespace pendractl
