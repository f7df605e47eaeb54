// pendractl: a command-line host of the pendra module. It captures files,
// hands submissions to the submitter, shows, lists and exports entries,
// checks JSON entry lists, and watches verdicts arrive, through the module's
// public interface.
#include <algorithm>
#include <chrono>
#include <exception>
#include <iostream>
#include <limits>
#include <new>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>
#include <json/json.h>

#include "framework/utils/file_content.h"
#include "framework/utils/platform/env.h"
#include "framework/utils/platform/error_text.h"
#include "framework/utils/platform/file_status.h"
#include "framework/utils/platform/last_error.h"
#include "framework/utils/platform/module_file.h"
#include "framework/utils/platform/stop_request.h"
#include "framework/utils/text.h"
#include "framework/utils/unique_file.h"
#include "tools/pendractl/batch_files.h"
#include "tools/pendractl/data_folder_setup.h"
#include "tools/pendractl/doctor.h"
#include "tools/pendractl/entry_json.h"
#include "tools/pendractl/entry_state.h"
#include "tools/pendractl/entry_view.h"
#include "tools/pendractl/export_gaps.h"
#include "tools/pendractl/file_digest.h"
#include "tools/pendractl/hash_target.h"
#include "tools/pendractl/paths.h"
#include "tools/pendractl/sweep_pacing.h"
#include "tools/pendractl/visible_text.h"
#include "tools/pendractl/pendra_settings.h"
#include "tools/pendractl/pendra_host.h"
#include "tools/pendractl/progress_line.h"
#include "tools/pendractl/server_probe.h"
#include "tools/pendractl/signal_record.h"
#include "tools/pendractl/submission_request.h"
#include "tools/pendractl/ui_command.h"
#include "tools/pendractl/verdict_retention.h"
#include "zel/exceptions/error.h"

namespace pendractl {
namespace {

// Exit codes scripts can rely on.
enum ExitCode : int {
  kOk = 0,
  kUsage = 1,     // bad command line
  kBadInput = 2,  // a missing file, a malformed or ambiguous hash, JSON that is not an entry list
  kModuleError = 3,
  kNotFound = 4,  // no entry for the hash
  kPartial = 6,   // list, export: some entries could not be read, the others were given
  kOutOfMemory = 7,
};

using BadInput = InputError;

std::string ReadText(const std::string& path) {
  if (path == "-") {
    std::ostringstream text;
    text << std::cin.rdbuf();
    return text.str();
  }
  std::vector<uint8_t> content;
  try {
    content = zel::utils::get_file_content(zel::to_wide(path));
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception&) {
    throw BadInput("cannot read " + path);
  }
  return std::string(content.begin(), content.end());
}

// Written in pieces, so that a progress line can follow a long write.
void WriteText(const std::string& path, const std::string& text, ProgressLine* progress) {
  namespace platform = zel::platform;
  // Pieces of 1 MiB: a text of 2.5 MiB goes out as two full pieces and one of half a MiB. The
  // bound also keeps a piece's length within the uint32_t that WriteFile takes.
  constexpr size_t kPiece = 1 << 20;
  // Opened ahead of the loop, so empty text still opens the file and then writes nothing to it.
  const zel::utils::unique_file out = zel::utils::unique_file::open(
      zel::to_wide(path), platform::kGenericWrite, platform::kShareRead, platform::kCreateAlways, 0);
  if (!out) throw BadInput("cannot write " + path + ": " + platform::ErrorText(platform::LastError()));
  for (size_t at = 0; at < text.size(); at += kPiece) {
    // Inside the loop `at` is below text.size(), so the subtraction cannot wrap and the last piece
    // holds at least one byte.
    const uint32_t piece = static_cast<uint32_t>(std::min(kPiece, text.size() - at));
    uint32_t written = 0;
    if (!out.env()->WriteFile(out.get(), text.data() + at, piece, &written)) {
      throw BadInput("cannot write " + path + ": " + platform::ErrorText(platform::LastError()));
    }
    progress->Advance(piece);
  }
}

// Callers dereference an EntryRef to get here and must rule out an empty one first: CaptureFile
// prints a line of its own instead, while ShowEntry and FindEntry throw NoEntryError.
void Show(const zel::pendra::PendraEntryIfc& entry, bool json) {
  if (json) {
    PrintJson(std::cout, entry);
  } else {
    PrintEntry(std::cout, entry);
  }
}

// Shared by list and check-json. With `json` an empty list prints nothing, while the table printer
// is called even then.
void ShowAll(const std::vector<zel::pendra::EntryRef>& entries, bool json) {
  if (json) {
    for (const zel::pendra::EntryRef& entry : entries) PrintJson(std::cout, *entry);
  } else {
    PrintTable(std::cout, entries);
  }
}

// The library installed beside the program (PENDRACTL_INSTALLED_LIBRARY is
// its path from the program's folder); the build tree's only for the build
// tree's own program, so that an installed copy never loads a library from
// wherever it was built.
std::string DefaultLibrary() {
  static const char kAnchor = 0;  // an object of this program, to name its file
  std::wstring program;
  if (!zel::platform::GetMappedFileNameOf(&kAnchor, &program)) return PENDRACTL_DEFAULT_LIBRARY;  // "" in packages
  const size_t folder_end = program.find_last_of(L"/\\");
  const std::wstring installed =
      program.substr(0, folder_end + 1) + zel::to_wide(std::string(PENDRACTL_INSTALLED_LIBRARY));
  zel::platform::FileStatus status;
  const bool beside = zel::platform::GetFileStatus(installed, &status) && status.kind == zel::platform::FileKind::kFile;
  if (!beside && std::string(PENDRACTL_BUILD_PROGRAM).size() > 0 && zel::to_narrow(program) == PENDRACTL_BUILD_PROGRAM) {
    return PENDRACTL_DEFAULT_LIBRARY;
  }
  return zel::to_narrow(installed);
}

// Everything the command line gives, for every subcommand.
struct Options {
  HostOptions host;
  bool json = false;
  DataFolderSettings setup;
  std::vector<std::string> files;
  bool recursive = false;
  std::string signer;
  std::string target;
  std::string output = "-";
  std::string input;
  int classification = 0;
  double interval = 2.0;
  int count = 0;
  uint16_t ui_port = 0;
  unsigned ui_sweep_multiple = pendractl::kDefaultSweepMultiple;
};

// These point to subcommands that the CLI::App owns, so they are valid as long as the app lives.
// Main asks parsed() of them to choose what runs: a new member needs a definition in
// DefineCommandLine and a branch in Main.
struct Subcommands {
  CLI::App* init;
  CLI::App* capture;
  CLI::App* submit;
  CLI::App* show;
  CLI::App* find;
  CLI::App* list;
  // `export` is a C++ keyword and cannot name a member.
  CLI::App* exporter;
  CLI::App* check_json;
  CLI::App* enable;
  CLI::App* resolve;
  CLI::App* remove;
  CLI::App* push;
  CLI::App* watch;
  CLI::App* doctor;
  CLI::App* ui;
};

// The longest wait between notifications: a day.
constexpr double kLongestInterval = 86400;

// Seconds between notifications: more than 0, at most a day (so neither NaN
// nor infinity reaches the clock's arithmetic).
CLI::Validator IntervalSeconds() {
  // CLI11 takes the returned string as the error message; an empty one means that the value is
  // accepted.
  return CLI::Validator(
      [](std::string& text) -> std::string {
        double seconds = 0;
        // The whole range test is negated on purpose: NaN fails `seconds > 0`, and infinity passes
        // that but fails the upper bound. So 0.1 is accepted, while 0, nan and 86401 are refused.
        if (!CLI::detail::lexical_cast(text, seconds) || !(seconds > 0 && seconds <= kLongestInterval)) {
          // The message spells the limit out, so it must change together with kLongestInterval.
          return "Value " + text + " is not a number of seconds above 0 and at most 86400";
        }
        return std::string();
      },
      "SECONDS in (0, 86400]");
}

const char kTarget[] = "A file, a hash (64 hex digits) or the first 8 or more digits of a stored entry's hash";

Subcommands DefineCommandLine(CLI::App& app, Options* o) {
  app.footer(
      "A hash may be given by its first 8 or more digits where they name one stored entry.\n"
      "States: waiting (never handed to the submitter), submitted (handed to it, not yet on\n"
      "the server), on server (no verdict yet), resolved (a verdict), timed out (the verdict\n"
      "0 stored by a check at or after the analysis time-out, wherever the file was).\n"
      "A verdict leaves the store at the first check more than 5 minutes after the entry's\n"
      "last status check, at the next check when it holds none; resolve, find and show say when.\n"
      "Verdicts: 0 undetermined, 1 clean, 2 malicious, 3 suspicious.\n"
      "Exit codes: 0 success, 1 bad command line, 2 bad input (missing file, malformed or\n"
      "ambiguous hash, JSON that is not an entry list), 3 error reported by the module,\n"
      "4 no such entry, 5 a doctor check failed, 6 list or export gave all entries but some\n"
      "that could not be read (each told on standard error), 7 out of memory.");
  // Options of the program count wherever they stand on the line.
  app.fallthrough();
  app.set_version_flag("--version", std::string("pendractl ") + PENDRACTL_VERSION, "Print the version and exit");
  app.add_option("--data", o->host.data_folder,
                 "Folder that holds everything: entries, submissions, settings, registry, logs")
      ->envname("PENDRA_DATA");
  app.add_option("--library", o->host.library_path, "Path of libpendra")->envname("PENDRA_LIBRARY");
  app.add_flag("--json", o->json, "Machine-readable output: one JSON record per line");

  Subcommands c;
  c.init = app.add_subcommand("init", "Write the settings and registry files of the data folder");
  c.init->add_option("--server", o->setup.server, "Incident server as HOST:PORT");
  c.init->add_option("--program-folder", o->setup.program_folder, "Folder that holds zelSender");
  c.init->add_option("--fleet-token-file", o->setup.fleet_token_file,
                     "File holding the back end's fleet token (pendra-server's DIR/fleet-token)");
  c.init->add_option("--timeout-minutes", o->setup.timeout_minutes, "Analysis time-out in minutes")
      ->check(CLI::Range(1, std::numeric_limits<int>::max()));

  c.capture = app.add_subcommand("capture", "Capture files: hash, size and path go to the module");
  c.capture->footer(
      "A folder gives its own files; with --recursive those of its sub-folders too, but no\n"
      "link to a folder is followed inside it. A FIFO, socket or device inside a folder is\n"
      "skipped with a line. A file that cannot be captured is told in one line on standard\n"
      "error and the others are captured: the exit code is then 2 (3 when the module refused\n"
      "one). On a terminal a progress line shows the files done, failed and per second.");
  c.capture->add_option("files", o->files, "Files to capture, and folders of them")->required();
  c.capture->add_flag("-r,--recursive", o->recursive, "Capture the files of sub-folders too");
  c.capture->add_option("--signer", o->signer, "Name of the files' signer");

  c.submit = app.add_subcommand("submit", "Prepare submissions of captured files and start the submitter");
  c.submit->add_option("files", o->files, "Files to submit")->required();
  c.submit->add_option("--signer", o->signer, "Name of the files' signer");

  c.show = app.add_subcommand("show", "Show one entry after a fresh check");
  c.show->add_option("target", o->target, kTarget)->required();
  c.find = app.add_subcommand("find", "Show one stored entry without a check");
  c.find->add_option("target", o->target, kTarget)->required();

  c.list = app.add_subcommand("list", "List all entries");
  c.exporter = app.add_subcommand("export", "Write all entries as a JSON array (the module's own records)");
  c.exporter->add_option("-o,--output", o->output, "File to write, - for standard output");
  c.check_json = app.add_subcommand(
      "check-json", "Check a JSON entry list (each record an entry with a 32-byte hash) and show it");
  c.check_json->add_option("file", o->input, "JSON file, - for standard input")->required();

  c.enable = app.add_subcommand("enable", "Enable an entry");
  c.enable->add_option("target", o->target, kTarget)->required();
  c.resolve = app.add_subcommand("resolve", "Resolve an entry to a classification");
  c.resolve->add_option("target", o->target, kTarget)->required();
  c.resolve
      ->add_option("classification", o->classification,
                   "Classification: 0 undetermined, 1 clean, 2 malicious, 3 suspicious")
      ->required()
      ->check(CLI::Range(0, 3));
  c.remove = app.add_subcommand("remove", "Take an entry out of pendra");
  c.remove->add_option("target", o->target, kTarget)->required();

  c.push = app.add_subcommand("push", "Send one push notification: check every entry");
  c.watch = app.add_subcommand("watch", "Send push notifications at an interval and print every signal");
  c.watch->add_option("--interval", o->interval, "Seconds between notifications")->check(IntervalSeconds());
  c.watch->add_option("--count", o->count, "Stop after this many notifications (0: until interrupted)")
      ->check(CLI::Range(0, std::numeric_limits<int>::max()));

  c.doctor = app.add_subcommand("doctor",
                                "Check the data folder: settings, registry, submitter, folders, server, staging");

  c.ui = app.add_subcommand("ui", "Serve a live page of the entries and their actions on 127.0.0.1 until interrupted");
  c.ui->footer(
      "The first line of output is the page's address with this run's token, which every\n"
      "request must carry. Exits 2 when the port cannot be listened on.");
  c.ui->add_option("--port", o->ui_port, "Port on 127.0.0.1; 0, the default, picks a free one")
      ->check(CLI::Range(0, 65535));
  c.ui->add_option("--interval", o->interval, "Seconds between push notifications (default 2)")
      ->check(IntervalSeconds());
  c.ui->add_option("--sweep-multiple", o->ui_sweep_multiple,
                   "Wait at least this many times as long as the last push sweep took before the next (default 4)")
      ->check(CLI::Range(1, 1000));
  return c;
}

// Runs without loading the library, so a data folder can be prepared where libpendra is not
// available. A missing --data is bad input (2), not a command line error (1), because the parser
// accepts the line.
int Init(const Options& o) {
  if (o.host.data_folder.empty()) throw BadInput("init needs --data FOLDER");
  // Must come first: it creates the folder that the next call writes its files into.
  UseDataFolder(o.host.data_folder);
  WriteDataFolderSettings(o.host.data_folder, o.setup);
  if (!o.json) std::cout << "data folder " << o.host.data_folder << " ready\n";
  return kOk;
}

// Captures one file and shows its entry.
void CaptureFile(zel::pendra::IPendraModule& module, const std::string& file, const Options& o,
                 ProgressLine* progress) {
  const FileFacts facts = DigestFile(file);
  // The entry keeps the path after this process ends, so a path relative to the current folder
  // would lose its meaning.
  const std::wstring path = zel::to_wide(AbsolutePath(file));
  zel::pendra::EntryRef entry = module.AddFile(facts.sha256, path, facts.size, zel::to_wide(o.signer));
  // The progress line has no line end of its own, so it is wiped before the entry is printed, or
  // the two would share a line on the terminal.
  progress->Clear();
  // AddFile may hand back an empty reference. That is not a failure here: the file counts as done,
  // and with --json no record is printed for it.
  if (entry) {
    Show(*entry, o.json);
  } else if (!o.json) {
    std::cout << HashText(facts.sha256) << " removed by its check\n";
  }
  // Before the progress line comes back below it.
  if (progress->shown()) std::cout.flush();
}

// Every file the arguments name; one that cannot be captured is told and
// left behind, and the worst such failure is the exit code.
int Capture(zel::pendra::IPendraModule& module, const Options& o) {
  ProgressLine progress("capture", ProgressLine::Unit::kFiles);
  // The number of files is unknown until the folders have been walked, so this phase shows a count
  // of what was found, and the bar starts afterwards.
  const BatchFiles batch = CollectBatchFiles(o.files, o.recursive, [&progress](size_t found) {
    progress.Stage("looking for files, " + std::to_string(found) + " found");
  });
  for (const std::string& line : batch.skipped) progress.Note("pendractl: " + line);
  for (const std::string& line : batch.failed) progress.Note("pendractl: " + line);
  // Skipped items are told but leave the exit code at 0; a path that failed during collection
  // makes it 2 before the first file is captured.
  int result = batch.failed.empty() ? kOk : kBadInput;
  progress.Start(batch.files.size());
  for (const std::string& file : batch.files) {
    int failure = kOk;
    // The try stands inside the loop so that one bad file costs only itself.
    try {
      CaptureFile(module, file, o, &progress);
    } catch (const BadInput& e) {
      progress.Note(std::string("pendractl: ") + e.what());
      failure = kBadInput;
    } catch (const zel::exceptions::error& e) {
      // The module's error about this file; a broken precondition (fatal) ends the batch.
      progress.Note("pendractl: " + file + ": " + e.what());
      failure = kModuleError;
    }
    // The worst code wins whatever the order: a module error (3) followed by an unreadable file
    // (2) still ends as 3.
    result = std::max(result, failure);
    // A failed file counts as done as well as failed, so the bar reaches its full length.
    progress.Advance(1, failure == kOk ? 0 : 1);
  }
  progress.Finish();
  return result;
}

int Submit(zel::pendra::IPendraModule& module, const Options& o) {
  // Every file looked at before anything is written or read whole: a file
  // too large is refused, not read into memory, and no other is submitted.
  for (const std::string& file : o.files) {
    zel::platform::FileStatus status;
    if (zel::platform::GetFileStatus(zel::to_wide(file), &status) && status.kind == zel::platform::FileKind::kFile) {
      const uint64_t largest = LargestSubmittableFile(file, status.size, o.signer);
      if (status.size > largest) throw BadInput(TooLargeToSubmit(file, status.size, largest));
    }
  }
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

NoEntryError NoEntryFor(const zel::pendra::Hash& hash) { return NoEntryError("no entry for " + HashText(hash)); }

// The check of `show` may itself take a verdict out of the store: told
// rather than shown as an entry that stays.
int ShowEntry(zel::pendra::IPendraModule& module, const Options& o) {
  const zel::pendra::Hash hash = ResolveTarget(module, o.target);
  bool removed = false;
  const zel::pendra::Connection removal = module.ConnectFileRemoved(
      [&](const zel::pendra::EntryRef& entry) { removed |= entry->GetHash() == hash; });
  const zel::pendra::EntryRef entry = module.GetEntry(hash);
  if (!entry) throw NoEntryFor(hash);
  if (o.json) {
    Json::Value record = EntryRecord(*entry);
    if (removed) record["removed_by_this_check"] = true;
    WriteJsonLine(std::cout, record);
  } else {
    PrintEntry(std::cout, *entry, removed);
  }
  return kOk;
}

int FindEntry(zel::pendra::IPendraModule& module, const Options& o) {
  const zel::pendra::Hash hash = ResolveTarget(module, o.target);
  const zel::pendra::EntryRef entry = module.FindEntry(hash);
  if (!entry) throw NoEntryFor(hash);
  Show(*entry, o.json);
  return kOk;
}

std::vector<zel::pendra::Hash> HashesOf(const std::vector<zel::pendra::EntryRef>& entries) {
  std::vector<zel::pendra::Hash> hashes;
  hashes.reserve(entries.size());
  for (const zel::pendra::EntryRef& entry : entries) hashes.push_back(entry->GetHash());
  return hashes;
}

int List(zel::pendra::IPendraModule& module, const Options& o) {
  const std::vector<zel::pendra::EntryRef> entries = module.ReadEntriesFromJson(module.WriteEntriesToJson());
  const ExportGaps gaps = FindExportGaps(module, HashesOf(entries));
  ShowAll(entries, o.json);
  std::cout.flush();
  return TellExportGaps(gaps, std::cerr) ? kPartial : kOk;
}

int Export(zel::pendra::IPendraModule& module, const Options& o) {
  ProgressLine progress("export", ProgressLine::Unit::kBytes);
  progress.Stage("reading the entries");
  std::string utf8;
  ExportGaps gaps;
  {
    // The wide text and the records go before the writing.
    const std::wstring text = module.WriteEntriesToJson();
    gaps = FindExportGaps(module, HashesInExport(text));
    utf8 = zel::to_narrow(text);
  }
  progress.Start(utf8.size());
  if (o.output == "-") {
    progress.Clear();
    std::cout << utf8;
    std::cout.flush();
    progress.Advance(utf8.size());
  } else {
    WriteText(o.output, utf8, &progress);
  }
  progress.Finish();
  return TellExportGaps(gaps, std::cerr) ? kPartial : kOk;
}

// The module reads any record that is well-formed; an entry is only what
// names a file, by its SHA-256.
int CheckJson(zel::pendra::IPendraModule& module, const Options& o) {
  constexpr size_t kHashBytes = 32;
  ProgressLine progress("check-json", ProgressLine::Unit::kRecords);
  progress.Stage("reading " + o.input);
  std::vector<zel::pendra::EntryRef> entries;
  const std::wstring text = zel::to_wide(ReadText(o.input));
  progress.Stage("reading the records");
  try {
    entries = module.ReadEntriesFromJson(text);
  } catch (const std::bad_alloc&) {
    throw;  // a list too large for this machine, not a bad one
  } catch (const std::exception& e) {
    throw BadInput(std::string("not an entry list: ") + e.what());
  }
  progress.Start(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    if (entries[i]->GetHash().size() != kHashBytes) {
      throw BadInput("not an entry list: record " + std::to_string(i + 1) + " has no 32-byte hash");
    }
    progress.Advance(1);
  }
  progress.Clear();
  ShowAll(entries, o.json);
  std::cout.flush();
  progress.Finish();
  return kOk;
}

// The hash of an entry that exists; throws NoEntryError when none does.
zel::pendra::Hash ExistingEntry(zel::pendra::IPendraModule& module, const std::string& target) {
  const zel::pendra::Hash hash = ResolveTarget(module, target);
  if (!module.FindEntry(hash)) throw NoEntryFor(hash);
  return hash;
}

int Enable(zel::pendra::IPendraModule& module, const Options& o) {
  module.EnableFile(ExistingEntry(module, o.target));
  return kOk;
}

// Says when the verdict leaves the store, which may be at the very next
// check of any host.
int Resolve(zel::pendra::IPendraModule& module, const Options& o) {
  const zel::pendra::Hash hash = ExistingEntry(module, o.target);
  module.ResolveFile(hash, static_cast<zel::pendra::Classification>(o.classification));
  const zel::pendra::EntryRef entry = module.FindEntry(hash);
  if (!entry) {
    if (!o.json) std::cout << HashText(hash) << " resolved and already removed by another host's check\n";
  } else if (o.json) {
    PrintJson(std::cout, *entry);
  } else {
    std::cout << HashText(hash) << " resolved to " << o.classification << " ("
              << ClassificationName(entry->GetClassification()) << "); " << VerdictLeavesText(*entry) << '\n';
  }
  return kOk;
}

int Remove(zel::pendra::IPendraModule& module, const Options& o) {
  module.RemoveFile(ExistingEntry(module, o.target));
  return kOk;
}

// Sends the same notification as one round of Watch, but connects no handlers, so the signals it
// raises are not printed.
int Push(zel::pendra::IPendraModule& module) {
  module.OnPushNotification();
  return kOk;
}

// One line per signal: for people the signal, the hash and what else the
// signal carries; for scripts a record with every argument, the entry's
// whole record among them.
class SignalPrinter {
 public:
  // The mode is fixed for the object's life and the printing methods are const, so Watch can share
  // one printer among its handlers.
  explicit SignalPrinter(bool json) : json_(json) {}

  void FileAdded(const zel::pendra::EntryRef& entry, const std::wstring& path) const {
    Json::Value record = Record("file_added", *entry);
    record["path"] = zel::to_narrow(path);
    Print(record, VisibleText(path));
  }
  void FileResolved(const zel::pendra::EntryRef& entry, zel::pendra::Classification classification) const {
    Json::Value record = Record("file_resolved", *entry);
    AddClassification(classification, &record);
    Print(record, std::to_string(static_cast<int>(classification)));
  }
  void Plain(const char* signal, const zel::pendra::EntryRef& entry) const { Print(Record(signal, *entry), ""); }

 private:
  static Json::Value Record(const char* signal, const zel::pendra::PendraEntryIfc& entry) {
    return SignalRecord(signal, entry);
  }
  void Print(const Json::Value& record, const std::string& detail) const {
    if (json_) {
      WriteJsonLine(std::cout, record);
    } else {
      std::cout << record["signal"].asString() << ' ' << record["hash"].asString() << (detail.empty() ? "" : " ")
                << detail << '\n';
    }
    // Output to a pipe or file is buffered, and a reader there would otherwise see signals long
    // after they arrived.
    std::cout.flush();
  }

  bool json_;
};

int Watch(zel::pendra::IPendraModule& module, const Options& o) {
  // The handlers hold this by reference. It is declared before `connections` and so destroyed
  // after them.
  const SignalPrinter print(o.json);
  std::vector<zel::pendra::Connection> connections;
  connections.push_back(
      module.ConnectFileAdded([&](const zel::pendra::EntryRef& e, const std::wstring& p) { print.FileAdded(e, p); }));
  connections.push_back(
      module.ConnectFileEnabled([&](const zel::pendra::EntryRef& e) { print.Plain("file_enabled", e); }));
  connections.push_back(module.ConnectFileResolved(
      [&](const zel::pendra::EntryRef& e, zel::pendra::Classification c) { print.FileResolved(e, c); }));
  connections.push_back(
      module.ConnectFileRemoved([&](const zel::pendra::EntryRef& e) { print.Plain("file_removed", e); }));
  connections.push_back(
      module.ConnectFileTimedOut([&](const zel::pendra::EntryRef& e) { print.Plain("file_timed_out", e); }));

  using Clock = std::chrono::steady_clock;
  // Set up before the first notification, so that an interrupt during it is seen by the loop
  // instead of ending the program.
  zel::platform::CatchStopRequests();
  for (int sent = 0; !zel::platform::StopRequested() && (o.count == 0 || sent < o.count); ++sent) {
    module.OnPushNotification();
    // `continue` still runs ++sent, after which the loop's condition ends it. With --count 3, the
    // round with sent = 2 notifies and leaves without a pause.
    if (o.count != 0 && sent + 1 >= o.count) continue;  // the last one: no wait after it
    // Measured from the end of the notification, so the time its checks take comes on top of the
    // interval.
    const auto until =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(o.interval));
    for (auto now = Clock::now(); now < until && !zel::platform::StopRequested(); now = Clock::now()) {
      // Rounded up: with 0.4 ms left, rounding down would ask for a wait of 0 and spin until the
      // deadline.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
      // Waits last at most a minute, and the loop goes round for the rest: a day's interval,
      // 86,400,000 ms, takes about 1440 of them. The cap also keeps the count inside uint32_t.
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

// The module goes on as usual when the settings disable pendra; the
// operator is told what that means.
void WarnWhenPendraIsDisabled() {
  const std::string disabled_by = PendraDisabledBy();
  if (!disabled_by.empty()) std::cerr << "pendractl: warning: " << PendraDisabledText(disabled_by) << '\n';
}

// The subcommand's name when the line names none that exists: the first
// word that is no option and no option's value.
std::string UnknownSubcommand(const CLI::App& app, int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    if (word == "--") return std::string();
    // In `--data folder frob` the word after --data is jumped over and frob is found;
    // `--data=folder` is one word and needs no jump. An option of the program that gains a value
    // must be added to the test below.
    if (word.rfind("-", 0) == 0) {
      // The program's options that take a value, given apart from it.
      if ((word == "--data" || word == "--library") && i + 1 < argc) ++i;
      continue;
    }
    const std::vector<const CLI::App*> named =
        app.get_subcommands([&word](const CLI::App* subcommand) { return subcommand->check_name(word); });
    return named.empty() ? word : std::string();
  }
  return std::string();
}

// A literal, so telling it needs no memory.
int OutOfMemory() {
  std::cerr << "pendractl: out of memory\n";
  return kOutOfMemory;
}

// CLI11's own message on one line, exit code 1; help and version go to
// standard output with 0.
int CommandLineError(const CLI::App& app, const CLI::ParseError& e, int argc, char** argv) {
  // Help and version also arrive as ParseErrors, told apart by their exit code of 0.
  if (e.get_exit_code() == 0) return app.exit(e);
  const std::string unknown = UnknownSubcommand(app, argc, argv);
  std::cerr << "pendractl: " << (unknown.empty() ? e.what() : "unknown subcommand " + unknown)
            << " (see pendractl --help)\n";
  return kUsage;
}

}  // namespace

int RunCommandLine(int argc, char** argv) {
  CLI::App app{"pendractl: hold suspicious files in pendra and follow their verdicts"};
  Options options;
  options.host.library_path = DefaultLibrary();
  const Subcommands command = DefineCommandLine(app, &options);
  try {
    app.parse(argc, argv);
    if (app.get_subcommands().empty()) throw CLI::RequiredError("A subcommand");
  } catch (const CLI::ParseError& e) {
    return CommandLineError(app, e, argc, argv);
  }

  // Outlives the handlers below: the module's exceptions are objects of the
  // library, which unloading the host would take away before they are read.
  std::optional<PendraHost> host;
  try {
    if (command.init->parsed()) return Init(options);
    if (command.doctor->parsed()) return Doctor(options.host.data_folder, options.json);

    host.emplace(options.host);
    zel::pendra::IPendraModule& module = host->module();
    if (command.capture->parsed() || command.show->parsed() || command.push->parsed() || command.watch->parsed() ||
        command.ui->parsed()) {
      WarnWhenTheServerIsUnreachable();
    }
    if (command.capture->parsed() || command.show->parsed()) WarnWhenPendraIsDisabled();
    if (command.capture->parsed()) return Capture(module, options);
    if (command.submit->parsed()) return Submit(module, options);
    if (command.show->parsed()) return ShowEntry(module, options);
    if (command.find->parsed()) return FindEntry(module, options);
    if (command.list->parsed()) return List(module, options);
    if (command.exporter->parsed()) return Export(module, options);
    if (command.check_json->parsed()) return CheckJson(module, options);
    if (command.enable->parsed()) return Enable(module, options);
    if (command.resolve->parsed()) return Resolve(module, options);
    if (command.remove->parsed()) return Remove(module, options);
    if (command.push->parsed()) return Push(module);
    if (command.watch->parsed()) return Watch(module, options);
    if (command.ui->parsed()) {
      return ServeUi(module, options.ui_port,
                     std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::duration<double>(options.interval)),
                     options.ui_sweep_multiple);
    }
  } catch (const BadInput& e) {
    std::cerr << "pendractl: " << e.what() << '\n';
    return kBadInput;
  } catch (const NoEntryError& e) {
    std::cerr << "pendractl: " << e.what() << '\n';
    return kNotFound;
  } catch (const std::bad_alloc&) {
    return OutOfMemory();
  } catch (const std::exception& e) {
    std::cerr << "pendractl: " << e.what() << '\n';
    return kModuleError;
  } catch (...) {
    std::cerr << "pendractl: the module failed with an error of no known kind\n";
    return kModuleError;
  }
  return kOk;
}

// Memory may run out anywhere, the command line's set-up included.
int Main(int argc, char** argv) {
  try {
    return RunCommandLine(argc, argv);
  } catch (const std::bad_alloc&) {
    return OutOfMemory();
  }
}

}  // namespace pendractl

int main(int argc, char** argv) { return pendractl::Main(argc, argv); }
