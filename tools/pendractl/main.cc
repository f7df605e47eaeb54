// pendractl: a command-line host of the pendra module. It captures files,
// hands submissions to the submitter, shows, lists, exports and imports
// entries, and watches verdicts arrive, through the module's public interface.
#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <CLI/CLI.hpp>
#include <json/json.h>

#include "framework/utils/text.h"
#include "tools/pendractl/data_folder_setup.h"
#include "tools/pendractl/entry_view.h"
#include "tools/pendractl/file_digest.h"
#include "tools/pendractl/pendra_host.h"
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

std::atomic<bool> g_interrupted{false};
void OnInterrupt(int) { g_interrupted = true; }

// A hash given as 64 hex digits, or a file whose SHA-256 is taken.
zel::pendra::Hash ResolveTarget(const std::string& target) {
  std::error_code ignored;
  if (std::filesystem::is_regular_file(target, ignored)) return DigestFile(target).sha256;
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
  std::ifstream in(path, std::ios::binary);
  if (!in) throw BadInput("cannot read " + path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void Show(const zel::pendra::PendraEntryIfc& entry, bool json) {
  if (json) {
    PrintJson(std::cout, entry);
  } else {
    PrintEntry(std::cout, entry);
  }
}

// The build tree's library; installed hosts pass --library or PENDRA_LIBRARY.
std::string DefaultLibrary() { return PENDRACTL_DEFAULT_LIBRARY; }

}  // namespace

int Main(int argc, char** argv) {
  CLI::App app{"pendractl: hold suspicious files in pendra and follow their verdicts"};
  app.footer(
      "Exit codes: 0 success, 1 bad command line, 2 bad input (missing file, malformed hash,\n"
      "JSON that is not an entry list), 3 error reported by the module, 4 no such entry.");
  HostOptions options;
  options.library_path = DefaultLibrary();
  bool json = false;
  app.add_option("--data", options.data_folder,
                 "Folder that holds everything: entries, submissions, settings, registry, logs")
      ->envname("PENDRA_DATA");
  app.add_option("--library", options.library_path, "Path of libpendra")->envname("PENDRA_LIBRARY");
  app.add_flag("--json", json, "Machine-readable output: one JSON record per line");
  app.require_subcommand(1);

  DataFolderSettings setup;
  CLI::App* init = app.add_subcommand("init", "Write the settings and registry files of the data folder");
  init->add_option("--server", setup.server, "Incident server as HOST:PORT");
  init->add_option("--program-folder", setup.program_folder, "Folder that holds zelSender");
  init->add_option("--timeout-minutes", setup.timeout_minutes, "Analysis time-out in minutes");

  std::vector<std::string> files;
  std::string signer;
  CLI::App* capture = app.add_subcommand("capture", "Capture files: hash, size and path go to the module");
  capture->add_option("files", files, "Files to capture")->required();
  capture->add_option("--signer", signer, "Name of the files' signer");

  CLI::App* submit = app.add_subcommand("submit", "Prepare submissions of captured files and start the submitter");
  submit->add_option("files", files, "Files to submit")->required();
  submit->add_option("--signer", signer, "Name of the files' signer");

  std::string target;
  CLI::App* show = app.add_subcommand("show", "Show one entry after a fresh check");
  show->add_option("target", target, "A hash (64 hex digits) or a file")->required();
  CLI::App* find = app.add_subcommand("find", "Show one stored entry without a check");
  find->add_option("target", target, "A hash (64 hex digits) or a file")->required();

  CLI::App* list = app.add_subcommand("list", "List all entries");
  std::string output = "-";
  CLI::App* exporter = app.add_subcommand("export", "Write all entries as a JSON array");
  exporter->add_option("-o,--output", output, "File to write, - for standard output");
  std::string input;
  CLI::App* importer = app.add_subcommand("import", "Read a JSON entry list and show its entries");
  importer->add_option("file", input, "JSON file, - for standard input")->required();

  CLI::App* enable = app.add_subcommand("enable", "Enable an entry");
  enable->add_option("target", target, "A hash or a file")->required();
  int classification = 0;
  CLI::App* resolve = app.add_subcommand("resolve", "Resolve an entry to a classification");
  resolve->add_option("target", target, "A hash or a file")->required();
  resolve->add_option("classification", classification, "Classification (0 to 3)")->required();
  CLI::App* remove = app.add_subcommand("remove", "Take an entry out of pendra");
  remove->add_option("target", target, "A hash or a file")->required();

  CLI::App* push = app.add_subcommand("push", "Send one push notification: check every entry");
  double interval = 2.0;
  int count = 0;
  CLI::App* watch = app.add_subcommand("watch", "Send push notifications at an interval and print every signal");
  watch->add_option("--interval", interval, "Seconds between notifications")->check(CLI::PositiveNumber);
  watch->add_option("--count", count, "Stop after this many notifications (0: until interrupted)");

  CLI11_PARSE(app, argc, argv);

  // Outlives the handlers below: the module's exceptions are objects of the
  // library, which unloading the host would take away before they are read.
  std::optional<PendraHost> host;
  try {
    if (init->parsed()) {
      if (options.data_folder.empty()) throw BadInput("init needs --data FOLDER");
      UseDataFolder(options.data_folder);
      WriteDataFolderSettings(options.data_folder, setup);
      if (!json) std::cout << "data folder " << options.data_folder << " ready\n";
      return kOk;
    }

    host.emplace(options);
    zel::pendra::IPendraModule& module = host->module();

    if (capture->parsed() || submit->parsed()) {
      for (const std::string& file : files) {
        std::vector<uint8_t> content;
        const FileFacts facts = DigestFile(file, submit->parsed() ? &content : nullptr);
        const std::wstring path = zel::to_wide(std::filesystem::absolute(file).string());
        if (capture->parsed()) {
          zel::pendra::EntryRef entry = module.AddFile(facts.sha256, path, facts.size, zel::to_wide(signer));
          if (entry) {
            Show(*entry, json);
          } else if (!json) {
            std::cout << HashText(facts.sha256) << " removed by its check\n";
          }
        } else {
          const std::string request = BuildSubmissionRequest(facts, file, content, signer);
          module.SendFileToServer(facts.sha256, reinterpret_cast<const uint8_t*>(request.data()),
                                  static_cast<uint32_t>(request.size()));
          if (!json) std::cout << HashText(facts.sha256) << " submitted\n";
        }
      }
      return kOk;
    }
    if (show->parsed() || find->parsed()) {
      const zel::pendra::Hash hash = ResolveTarget(target);
      const zel::pendra::EntryRef entry = show->parsed() ? module.GetEntry(hash) : module.FindEntry(hash);
      if (!entry) {
        std::cerr << "pendractl: no entry for " << HashText(hash) << '\n';
        return kNotFound;
      }
      Show(*entry, json);
      return kOk;
    }
    if (list->parsed() || exporter->parsed()) {
      const std::wstring text = module.WriteEntriesToJson();
      if (exporter->parsed()) {
        const std::string utf8 = zel::to_narrow(text);
        if (output == "-") {
          std::cout << utf8;
        } else {
          std::ofstream out(output, std::ios::binary);
          if (!(out << utf8)) throw BadInput("cannot write " + output);
        }
        return kOk;
      }
      const std::vector<zel::pendra::EntryRef> entries = module.ReadEntriesFromJson(text);
      if (json) {
        for (const zel::pendra::EntryRef& entry : entries) PrintJson(std::cout, *entry);
      } else {
        PrintTable(std::cout, entries);
      }
      return kOk;
    }
    if (importer->parsed()) {
      std::vector<zel::pendra::EntryRef> entries;
      const std::wstring text = zel::to_wide(ReadText(input));
      try {
        entries = module.ReadEntriesFromJson(text);
      } catch (const std::exception& e) {
        throw BadInput(std::string("not an entry list: ") + e.what());
      }
      if (json) {
        for (const zel::pendra::EntryRef& entry : entries) PrintJson(std::cout, *entry);
      } else {
        PrintTable(std::cout, entries);
      }
      return kOk;
    }
    if (enable->parsed() || resolve->parsed() || remove->parsed()) {
      const zel::pendra::Hash hash = ResolveTarget(target);
      if (!module.FindEntry(hash)) {
        std::cerr << "pendractl: no entry for " << HashText(hash) << '\n';
        return kNotFound;
      }
      if (enable->parsed()) module.EnableFile(hash);
      if (resolve->parsed()) module.ResolveFile(hash, static_cast<zel::pendra::Classification>(classification));
      if (remove->parsed()) module.RemoveFile(hash);
      return kOk;
    }
    if (push->parsed()) {
      module.OnPushNotification();
      return kOk;
    }
    if (watch->parsed()) {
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
      std::signal(SIGINT, &OnInterrupt);
      std::signal(SIGTERM, &OnInterrupt);
      for (int sent = 0; !g_interrupted && (count == 0 || sent < count); ++sent) {
        module.OnPushNotification();
        const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(interval);
        while (!g_interrupted && (count == 0 || sent + 1 < count) && std::chrono::steady_clock::now() < until) {
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
      }
      return kOk;
    }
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
