// pendractl: a command-line host of the pendra module. It captures files,
// hands submissions to the submitter, shows, lists, exports and imports
// entries, and watches verdicts arrive, through the module's public interface.
#include <algorithm>
#include <chrono>
#include <exception>
#include <iostream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <vector>

#include <CLI/CLI.hpp>
#include <json/json.h>

#include "framework/utils/file_content.h"
#include "framework/utils/platform/env.h"
#include "framework/utils/platform/file_status.h"
#include "framework/utils/platform/module_file.h"
#include "framework/utils/platform/stop_request.h"
#include "framework/utils/text.h"
#include "framework/utils/unique_file.h"
#include "tools/pendractl/data_folder_setup.h"
#include "tools/pendractl/doctor.h"
#include "tools/pendractl/entry_view.h"
#include "tools/pendractl/file_digest.h"
#include "tools/pendractl/paths.h"
#include "tools/pendractl/pendra_host.h"
#include "tools/pendractl/server_probe.h"
#include "tools/pendractl/submission_request.h"

namespace pendractl {
namespace {

// Exit codes scripts can rely on.
enum ExitCode : int {
  kOk = 0,
  kUsage = 1,     // bad command line (CLI11 reports it)
  kBadInput = 2,  // a missing file, a malformed hash, JSON that is not an entry list
  kModuleError = 3,
  kNotFound = 4,  // no entry for the hash
};

using BadInput = InputError;

// A hash given as 64 hex digits, or a file whose SHA-256 is taken.
zel::pendra::Hash ResolveTarget(const std::string& target) {
  zel::platform::FileStatus status;
  if (zel::platform::GetFileStatus(zel::to_wide(target), &status) && status.kind == zel::platform::FileKind::kFile) {
    return DigestFile(target).sha256;
  }
  try {
    return ParseHash(target);
  } catch (const InputError&) {
    throw BadInput("no such file, and not a hash (64 hexadecimal digits): " + target);
  }
}

std::string ReadText(const std::string& path) {
  if (path == "-") {
    std::ostringstream text;
    text << std::cin.rdbuf();
    return text.str();
  }
  std::vector<uint8_t> content;
  try {
    content = zel::utils::get_file_content(zel::to_wide(path));
  } catch (const std::exception&) {
    throw BadInput("cannot read " + path);
  }
  return std::string(content.begin(), content.end());
}

void WriteText(const std::string& path, const std::string& text) {
  namespace platform = zel::platform;
  const zel::utils::unique_file out = zel::utils::unique_file::open(
      zel::to_wide(path), platform::kGenericWrite, platform::kShareRead, platform::kCreateAlways, 0);
  uint32_t written = 0;
  if (!out || !out.env()->WriteFile(out.get(), text.data(), static_cast<uint32_t>(text.size()), &written)) {
    throw BadInput("cannot write " + path);
  }
}

void Show(const zel::pendra::PendraEntryIfc& entry, bool json) {
  if (json) {
    PrintJson(std::cout, entry);
  } else {
    PrintEntry(std::cout, entry);
  }
}

void ShowAll(const std::vector<zel::pendra::EntryRef>& entries, bool json) {
  if (json) {
    for (const zel::pendra::EntryRef& entry : entries) PrintJson(std::cout, *entry);
  } else {
    PrintTable(std::cout, entries);
  }
}

// The library installed beside the program (PENDRACTL_INSTALLED_LIBRARY is
// its path from the program's folder), else the build tree's.
std::string DefaultLibrary() {
  static const char kAnchor = 0;  // an object of this program, to name its file
  std::wstring program;
  if (zel::platform::GetMappedFileNameOf(&kAnchor, &program)) {
    const size_t folder_end = program.find_last_of(L"/\\");
    const std::wstring installed =
        program.substr(0, folder_end + 1) + zel::to_wide(std::string(PENDRACTL_INSTALLED_LIBRARY));
    zel::platform::FileStatus status;
    if (zel::platform::GetFileStatus(installed, &status) && status.kind == zel::platform::FileKind::kFile) {
      return zel::to_narrow(installed);
    }
  }
  return PENDRACTL_DEFAULT_LIBRARY;
}

// Everything the command line gives, for every subcommand.
struct Options {
  HostOptions host;
  bool json = false;
  DataFolderSettings setup;
  std::vector<std::string> files;
  std::string signer;
  std::string target;
  std::string output = "-";
  std::string input;
  int classification = 0;
  double interval = 2.0;
  int count = 0;
};

struct Subcommands {
  CLI::App* init;
  CLI::App* capture;
  CLI::App* submit;
  CLI::App* show;
  CLI::App* find;
  CLI::App* list;
  CLI::App* exporter;
  CLI::App* importer;
  CLI::App* enable;
  CLI::App* resolve;
  CLI::App* remove;
  CLI::App* push;
  CLI::App* watch;
  CLI::App* doctor;
};

Subcommands DefineCommandLine(CLI::App& app, Options* o) {
  app.footer(
      "Exit codes: 0 success, 1 bad command line, 2 bad input (missing file, malformed hash,\n"
      "JSON that is not an entry list), 3 error reported by the module, 4 no such entry,\n"
      "5 a doctor check failed.");
  app.add_option("--data", o->host.data_folder,
                 "Folder that holds everything: entries, submissions, settings, registry, logs")
      ->envname("PENDRA_DATA");
  app.add_option("--library", o->host.library_path, "Path of libpendra")->envname("PENDRA_LIBRARY");
  app.add_flag("--json", o->json, "Machine-readable output: one JSON record per line");
  app.require_subcommand(1);

  Subcommands c;
  c.init = app.add_subcommand("init", "Write the settings and registry files of the data folder");
  c.init->add_option("--server", o->setup.server, "Incident server as HOST:PORT");
  c.init->add_option("--program-folder", o->setup.program_folder, "Folder that holds zelSender");
  c.init->add_option("--timeout-minutes", o->setup.timeout_minutes, "Analysis time-out in minutes");

  c.capture = app.add_subcommand("capture", "Capture files: hash, size and path go to the module");
  c.capture->add_option("files", o->files, "Files to capture")->required();
  c.capture->add_option("--signer", o->signer, "Name of the files' signer");

  c.submit = app.add_subcommand("submit", "Prepare submissions of captured files and start the submitter");
  c.submit->add_option("files", o->files, "Files to submit")->required();
  c.submit->add_option("--signer", o->signer, "Name of the files' signer");

  c.show = app.add_subcommand("show", "Show one entry after a fresh check");
  c.show->add_option("target", o->target, "A hash (64 hex digits) or a file")->required();
  c.find = app.add_subcommand("find", "Show one stored entry without a check");
  c.find->add_option("target", o->target, "A hash (64 hex digits) or a file")->required();

  c.list = app.add_subcommand("list", "List all entries");
  c.exporter = app.add_subcommand("export", "Write all entries as a JSON array");
  c.exporter->add_option("-o,--output", o->output, "File to write, - for standard output");
  c.importer = app.add_subcommand("import", "Read a JSON entry list and show its entries");
  c.importer->add_option("file", o->input, "JSON file, - for standard input")->required();

  c.enable = app.add_subcommand("enable", "Enable an entry");
  c.enable->add_option("target", o->target, "A hash or a file")->required();
  c.resolve = app.add_subcommand("resolve", "Resolve an entry to a classification");
  c.resolve->add_option("target", o->target, "A hash or a file")->required();
  c.resolve->add_option("classification", o->classification, "Classification (0 to 3)")->required();
  c.remove = app.add_subcommand("remove", "Take an entry out of pendra");
  c.remove->add_option("target", o->target, "A hash or a file")->required();

  c.push = app.add_subcommand("push", "Send one push notification: check every entry");
  c.watch = app.add_subcommand("watch", "Send push notifications at an interval and print every signal");
  c.watch->add_option("--interval", o->interval, "Seconds between notifications")->check(CLI::PositiveNumber);
  c.watch->add_option("--count", o->count, "Stop after this many notifications (0: until interrupted)");

  c.doctor = app.add_subcommand("doctor",
                                "Check the data folder: settings, registry, submitter, folders, server, staging");
  return c;
}

int Init(const Options& o) {
  if (o.host.data_folder.empty()) throw BadInput("init needs --data FOLDER");
  UseDataFolder(o.host.data_folder);
  WriteDataFolderSettings(o.host.data_folder, o.setup);
  if (!o.json) std::cout << "data folder " << o.host.data_folder << " ready\n";
  return kOk;
}

int Capture(zel::pendra::IPendraModule& module, const Options& o) {
  for (const std::string& file : o.files) {
    const FileFacts facts = DigestFile(file);
    const std::wstring path = zel::to_wide(AbsolutePath(file));
    zel::pendra::EntryRef entry = module.AddFile(facts.sha256, path, facts.size, zel::to_wide(o.signer));
    if (entry) {
      Show(*entry, o.json);
    } else if (!o.json) {
      std::cout << HashText(facts.sha256) << " removed by its check\n";
    }
  }
  return kOk;
}

int Submit(zel::pendra::IPendraModule& module, const Options& o) {
  for (const std::string& file : o.files) {
    std::vector<uint8_t> content;
    const FileFacts facts = DigestFile(file, &content);
    const std::string request = BuildSubmissionRequest(facts, file, content, o.signer);
    module.SendFileToServer(facts.sha256, reinterpret_cast<const uint8_t*>(request.data()),
                            static_cast<uint32_t>(request.size()));
    if (!o.json) std::cout << HashText(facts.sha256) << " submitted\n";
  }
  return kOk;
}

int ShowFound(const zel::pendra::Hash& hash, const zel::pendra::EntryRef& entry, bool json) {
  if (!entry) {
    std::cerr << "pendractl: no entry for " << HashText(hash) << '\n';
    return kNotFound;
  }
  Show(*entry, json);
  return kOk;
}

int ShowEntry(zel::pendra::IPendraModule& module, const Options& o) {
  const zel::pendra::Hash hash = ResolveTarget(o.target);
  return ShowFound(hash, module.GetEntry(hash), o.json);
}

int FindEntry(zel::pendra::IPendraModule& module, const Options& o) {
  const zel::pendra::Hash hash = ResolveTarget(o.target);
  return ShowFound(hash, module.FindEntry(hash), o.json);
}

int List(zel::pendra::IPendraModule& module, const Options& o) {
  ShowAll(module.ReadEntriesFromJson(module.WriteEntriesToJson()), o.json);
  return kOk;
}

int Export(zel::pendra::IPendraModule& module, const Options& o) {
  const std::string utf8 = zel::to_narrow(module.WriteEntriesToJson());
  if (o.output == "-") {
    std::cout << utf8;
  } else {
    WriteText(o.output, utf8);
  }
  return kOk;
}

int Import(zel::pendra::IPendraModule& module, const Options& o) {
  std::vector<zel::pendra::EntryRef> entries;
  const std::wstring text = zel::to_wide(ReadText(o.input));
  try {
    entries = module.ReadEntriesFromJson(text);
  } catch (const std::exception& e) {
    throw BadInput(std::string("not an entry list: ") + e.what());
  }
  ShowAll(entries, o.json);
  return kOk;
}

// The hash of an entry that exists; empty, with the message, when none does.
std::optional<zel::pendra::Hash> ExistingEntry(zel::pendra::IPendraModule& module, const std::string& target) {
  const zel::pendra::Hash hash = ResolveTarget(target);
  if (!module.FindEntry(hash)) {
    std::cerr << "pendractl: no entry for " << HashText(hash) << '\n';
    return std::nullopt;
  }
  return hash;
}

int Enable(zel::pendra::IPendraModule& module, const Options& o) {
  const std::optional<zel::pendra::Hash> hash = ExistingEntry(module, o.target);
  if (!hash) return kNotFound;
  module.EnableFile(*hash);
  return kOk;
}

int Resolve(zel::pendra::IPendraModule& module, const Options& o) {
  const std::optional<zel::pendra::Hash> hash = ExistingEntry(module, o.target);
  if (!hash) return kNotFound;
  module.ResolveFile(*hash, static_cast<zel::pendra::Classification>(o.classification));
  return kOk;
}

int Remove(zel::pendra::IPendraModule& module, const Options& o) {
  const std::optional<zel::pendra::Hash> hash = ExistingEntry(module, o.target);
  if (!hash) return kNotFound;
  module.RemoveFile(*hash);
  return kOk;
}

int Push(zel::pendra::IPendraModule& module) {
  module.OnPushNotification();
  return kOk;
}

int Watch(zel::pendra::IPendraModule& module, const Options& o) {
  const bool json = o.json;
  auto print = [json](const char* signal, const zel::pendra::EntryRef& entry, const std::string& detail) {
    if (json) {
      std::cout << "{\"signal\":\"" << signal << "\",\"hash\":\"" << HashText(entry->GetHash()) << "\"}\n";
    } else {
      std::cout << signal << ' ' << HashText(entry->GetHash()) << (detail.empty() ? "" : " ") << detail << '\n';
    }
    std::cout.flush();
  };
  std::vector<zel::pendra::Connection> connections;
  connections.push_back(module.ConnectFileAdded(
      [&](const zel::pendra::EntryRef& e, const std::wstring& p) { print("file_added", e, zel::to_narrow(p)); }));
  connections.push_back(module.ConnectFileEnabled([&](const zel::pendra::EntryRef& e) { print("file_enabled", e, ""); }));
  connections.push_back(module.ConnectFileResolved([&](const zel::pendra::EntryRef& e, zel::pendra::Classification c) {
    print("file_resolved", e, std::to_string(static_cast<int>(c)));
  }));
  connections.push_back(module.ConnectFileRemoved([&](const zel::pendra::EntryRef& e) { print("file_removed", e, ""); }));
  connections.push_back(module.ConnectFileTimedOut([&](const zel::pendra::EntryRef& e) { print("file_timed_out", e, ""); }));

  using Clock = std::chrono::steady_clock;
  zel::platform::CatchStopRequests();
  for (int sent = 0; !zel::platform::StopRequested() && (o.count == 0 || sent < o.count); ++sent) {
    module.OnPushNotification();
    if (o.count != 0 && sent + 1 >= o.count) continue;  // the last one: no wait after it
    const auto until = Clock::now() + std::chrono::duration<double>(o.interval);
    for (auto now = Clock::now(); now < until && !zel::platform::StopRequested(); now = Clock::now()) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
      zel::platform::WaitForStopRequest(static_cast<uint32_t>(std::min<decltype(left)>(left, 60000)));
    }
  }
  return kOk;
}

// The module keeps an entry as it is when its check cannot reach the back
// end, and only logs it: the operator is told at once.
void WarnWhenTheServerIsUnreachable() {
  const std::string server = ConfiguredServer();
  const std::string problem = ServerProblem(server);
  if (!problem.empty()) {
    std::cerr << "pendractl: warning: the incident server " << server << " cannot be reached (" << problem
              << "); entries keep their state until it answers\n";
  }
}

}  // namespace

int Main(int argc, char** argv) {
  CLI::App app{"pendractl: hold suspicious files in pendra and follow their verdicts"};
  Options options;
  options.host.library_path = DefaultLibrary();
  const Subcommands command = DefineCommandLine(app, &options);
  CLI11_PARSE(app, argc, argv);

  // Outlives the handlers below: the module's exceptions are objects of the
  // library, which unloading the host would take away before they are read.
  std::optional<PendraHost> host;
  try {
    if (command.init->parsed()) return Init(options);
    if (command.doctor->parsed()) return Doctor(options.host.data_folder, options.json);

    host.emplace(options.host);
    zel::pendra::IPendraModule& module = host->module();
    if (command.capture->parsed() || command.show->parsed() || command.push->parsed() || command.watch->parsed()) {
      WarnWhenTheServerIsUnreachable();
    }
    if (command.capture->parsed()) return Capture(module, options);
    if (command.submit->parsed()) return Submit(module, options);
    if (command.show->parsed()) return ShowEntry(module, options);
    if (command.find->parsed()) return FindEntry(module, options);
    if (command.list->parsed()) return List(module, options);
    if (command.exporter->parsed()) return Export(module, options);
    if (command.importer->parsed()) return Import(module, options);
    if (command.enable->parsed()) return Enable(module, options);
    if (command.resolve->parsed()) return Resolve(module, options);
    if (command.remove->parsed()) return Remove(module, options);
    if (command.push->parsed()) return Push(module);
    if (command.watch->parsed()) return Watch(module, options);
  } catch (const BadInput& e) {
    std::cerr << "pendractl: " << e.what() << '\n';
    return kBadInput;
  } catch (const std::exception& e) {
    std::cerr << "pendractl: " << e.what() << '\n';
    return kModuleError;
  }
  return kOk;
}

}  // namespace pendractl

int main(int argc, char** argv) { return pendractl::Main(argc, argv); }
