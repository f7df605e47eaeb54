// pendra-server: the back end that endpoints' result queries and
// submissions talk to, with its data in one folder. Serves until SIGINT or
// SIGTERM; SIGHUP loads the analyzers' rules again. "pendra-server migrate"
// only takes the database to the newest schema. Exit codes: 0 stopped (or
// --check-config or migrate passed), 1 could not start (the reason on
// standard error), 2 bad command line.
#include <CLI/CLI.hpp>
#include <chrono>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

#include "framework/utils/platform/env.h"
#include "framework/utils/platform/error_text.h"
#include "framework/utils/platform/last_error.h"
#include "framework/utils/platform/stop_request.h"
#include "framework/utils/text.h"
#include "framework/utils/unique_file.h"
#include "server/console/password_hash.h"
#include "server/analysis/analysis_service.h"
#include "server/analysis/analysis_worker.h"
#include "server/analysis/analysis_workers.h"
#include "server/platform/open_file_limit.h"
#include "server/platform/reload_signal.h"
#include "server/platform/worker_process.h"
#include "server/protocol/hex_text.h"
#include "server/protocol/pendra_server.h"
#include "server/protocol/token_file.h"
#include "server/samples/sample_store.h"
#include "server/store/postgres_store.h"
#include "server/store/postgres_verdict_feed.h"
#include "server/store/sqlite_store.h"

namespace {

// The data folder is created if missing; the layer creates it 0700.
void EnsureDataFolder(const std::string& folder) {
  // Used for the data folder and, when ClamAV is configured, for its temporary folder inside it.
  // Both are there again at every later start, so a failed creation is not yet an error: the code
  // that follows decides.
  if (zel::platform::Env::Current()->CreateDirectory(zel::to_wide(folder))) return;
  // Read straight after the failed call, before building the message can run other platform calls
  // that might replace it.
  const uint32_t error = zel::platform::LastError();
  if (error == 183) return;  // it exists
  throw std::runtime_error("cannot create the data folder " + folder + ": " + zel::platform::ErrorText(error));
}

// Printed below the option list by --help. The text is a plain literal, so its limits and status
// codes (32 streams, 15 s, 409, 507 and the like) are not tied to the code that enforces them: a
// change there has to be repeated here by hand.
constexpr char kHelpFooter[] = R"(Endpoints:
  POST [PREFIX]/v1/result  The module's result query (a korvo.vesk.proto.Request
                           around an IncidentRequest). Envelope status 1 for a file
                           the server does not have, status 0 for one it has, with
                           its classification and "final" once it has a verdict.
                           The query is kept as a sighting of the file by the
                           client identity it carries.
  POST [PREFIX]/v1/submit  A korvo.submission.proto.SubmissionRequest with a 32-byte
                           hash, as zelSender sends it. Answers "accepted".
  GET  [PREFIX]/v1/events?identity=ID
                           Server-sent events for that client identity: "verdict"
                           ({"hash": "HEX", "verdict": NAME}) when a file it asked
                           about gets a new verdict, "overflow" when events were
                           dropped for a stream that did not read them, a comment
                           as heartbeat every 15 s; 503 when 32 streams are open.
  POST /admin/v1/verdict   {"hash": "HEX", "verdict": "clean"|"malicious"|
                           "undetermined", "reason": "why"}, with the header
                           "Authorization: Bearer TOKEN".
  GET  /admin/v1/files     JSON of the known files (the admin token too).
  POST /admin/v1/lists     {"hash": "HEX", "list": "allow"|"deny"|"none", "reason":
                           "why"}: a file is on one list at a time; "none" takes it
                           off both (the admin token too).
  GET  /admin/v1/lists     {"allow": [...], "deny": [...]} (the admin token too).
  GET  [PREFIX]/v1/rules?identity=ID&cursor=N
                           The allow and deny list changes after cursor N (JSON,
                           a page at a time) and the cursor to ask with next;
                           asking with a cursor confirms the changes up to it.
                           409 for a cursor beyond the newest change.
  GET  /admin/v1/endpoints JSON of the endpoints: enrolled, last seen, revoked,
                           the list cursor each confirmed (the admin token too).
  GET  /admin/v1/endpoint?identity=ID
                           One endpoint with the verdicts it was told.
  POST /admin/v1/endpoint  {"identity": "ID", "revoked": true|false, "reason":
                           "why"}: revokes an endpoint (403 from then on) or
                           restores it (the admin token too).
  GET  /metrics            Prometheus text: requests by kind and status, latency
                           histograms, store errors, event streams, queued
                           connections, busy workers (the admin token too).
  GET  /admin/v1/analyses?hash=HEX
                           What the analyzers found in the file, its verdict and
                           its history (the admin token too).
  POST /admin/v1/lists/import?list=allow|deny&reason=TEXT
                           A file of hashes as the body, one SHA-256 in hex per
                           line; a bad line gets 400 and nothing is imported.
  POST /admin/v1/analyzers/reload
                           Compiles the YARA rules and loads the ClamAV databases
                           again (SIGHUP too), then analyses the files without a
                           verdict again; 422 with the reason keeps those in use.
  GET  /healthz            "ok" while the store answers.
  /console/                With --console: the analyst's console. Accounts are made
                           with --add-account NAME --role viewer|analyst|admin, the
                           password read from standard input, or by an admin on
                           /console/accounts, where an admin also changes roles,
                           unlocks and removes accounts (never the last admin);
                           an admin revokes and restores endpoints on
                           /console/endpoints.
  Endpoints send the fleet token as "X-Pendra-Fleet-Token: TOKEN": 401 without
  it or with another, 403 for a revoked identity; an identity is enrolled at
  its first contact. Malformed requests get HTTP 400 with the reason, bodies
  over --max-request-bytes 413, the admin API 401 without the token and 403
  when the server has none.

Logging: one JSON object per line on standard error, for each request
({"event":"request","kind":...,"status":...,"us":...}) and event (listening,
stopped); never a token, header or sample byte.

Analysis and verdicts:
  Every submission of a file without a verdict is checked against the deny and
  allow lists, then its sample against --yara-rules and --clamav-databases.
  Deny list or a match asking for malicious: malicious. Allow list: clean. A
  match asking for suspicious, a failed or timed-out analysis: waits for an
  analyst. No match: waits, or becomes clean after --auto-clean-after seconds
  (0, the default: never). An automatic verdict never overrides one already
  set, is kept in the history by its source ("analyzer:yara:RULE"), and is
  pushed to endpoints as an admin's is.

Data:
  DIR/pendra.db            SQLite (WAL), unless --database names PostgreSQL:
                           files, sightings per endpoint, submissions, verdict
                           history, allow and deny lists. Migrated to the newest
                           schema at start.
  DIR/fleet-token          The fleet token, made at the first start (0600) unless
                           --fleet-token-file names one.
  DIR/samples/HASH         The samples, one file per SHA-256 (hexadecimal), 0600
                           in a 0700 folder; a sample whose content does not have
                           its hash is refused (400), one of a file with a verdict
                           is not kept.
)";

// The password comes from standard input so that it never shows in the
// process list or a shell's history.
int AddAccount(pendra::server::Store& store, const std::string& name, const std::string& role) {
  // Called once the store is open, and its result becomes the program's exit code: 2 for a
  // password that is too short, 1 for a name already taken, 0 when the account was made. Just the
  // first line of input counts; getline drops the newline and anything after it is left unread.
  std::string password;
  std::getline(std::cin, password);
  // Input with Windows line ends leaves a carriage return that getline keeps: "secret\r" becomes
  // "secret". Left in, it would be hashed as part of the password, and typing the password at the
  // console would not match.
  if (!password.empty() && password.back() == '\r') password.pop_back();
  // The length is in bytes, so a letter that takes two bytes in UTF-8 counts twice. The check
  // comes before the store is touched, so a refused password leaves no account and no audit entry.
  if (password.size() < pendra::server::console::kMinPasswordBytes) {
    std::cerr << "pendra-server: the password of " << name << " must have at least "
              << pendra::server::console::kMinPasswordBytes << " characters" << std::endl;
    return 2;
  }
  // Milliseconds since the Unix epoch, taken once so that the account and its audit entry carry
  // the same time.
  const uint64_t now = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                 std::chrono::system_clock::now().time_since_epoch())
                                                 .count());
  // The store receives the password as a hash, not as typed. A false result is read as "the name
  // is taken"; other failures are expected as exceptions, which main turns into exit code 1.
  if (!store.CreateAccount({name, role, pendra::server::console::HashPassword(password), 0, 0, now})) {
    std::cerr << "pendra-server: an account named " << name << " exists already" << std::endl;
    return 1;
  }
  // Written after the account exists, so a refused name leaves no entry. The actor is the
  // program's own name, since nobody is logged in to the console on this path.
  store.AppendAudit({now, "pendra-server", "account created", name, role});
  std::cout << "pendra-server: account " << name << " (" << role << ") created" << std::endl;
  return 0;
}

}  // namespace

// Runs in stages, each of which may end the program: the worker mode, the command line, the store
// (migrate stops here), the account creation, the analyzers (--check-config stops here), and last
// the server with its loop until a stop request. What a stage needs is made by those before it, so
// moving a step can make a one-off command create files or start workers it does not need.
int main(int argc, char** argv) {
  // The server starts its analysis workers as this program with this flag
  // first; not a mode for a user, so not in --help.
  if (argc > 1 && std::string(argv[1]) == pendra::server::kAnalysisWorkerFlag) {
    // A handler of its own, because the try block that reports start errors begins much further
    // down. A worker returns from here, so it does not parse the user's options, install the
    // signal handling below or open the store.
    try {
      // argv + 1 leaves out the program's name but keeps the worker flag as the first element
      // handed to the parser.
      return pendra::server::RunAnalysisWorker(
          pendra::server::ParseAnalysisWorkerArguments(std::vector<std::string>(argv + 1, argv + argc)));
    } catch (const std::exception& e) {
      std::cerr << "pendra-server: " << e.what() << std::endl;
      return 2;
    }
  }
  CLI::App app{"pendra-server: the back end of pendra endpoints."};
  app.footer(kHelpFooter);
  app.set_version_flag("--version", std::string("pendra-server ") + PENDRA_SERVER_VERSION);
  pendra::server::ServerOptions options;
  // Defaults have to be in place before the options are added: capture_default_str copies the
  // value a variable holds at that moment into the help text.
  options.port = 8714;
  std::string data;
  std::string database;
  std::string port_file;
  std::string token_file;
  std::string fleet_token_file;
  bool quiet = false;
  bool check_config = false;
  // 32 MiB: 32 shifted left by 20 bits is 33,554,432 bytes.
  uint64_t max_sample_bytes = 32u << 20;
  // 4 GiB, or 4,294,967,296 bytes, one more than 32 bits can hold, which is why the shift starts
  // from a 64-bit value.
  uint64_t sample_quota_bytes = uint64_t{4} << 30;
  std::string yara_rules;
  std::string clamav_databases;
  pendra::server::AnalysisOptions analysis;
  // Counted in MiB here and on the command line; it is turned into bytes when the worker settings
  // are filled in.
  uint64_t analysis_memory_limit_mb = 1024;
  uint64_t auto_clean_after_s = 0;
  // Required even with --database, because the samples and the default fleet token stay in this
  // folder whichever database is used.
  app.add_option("--data", data, "Folder of the database (created 0700 if missing)")->required();
  app.add_option("--database", database,
                 "PostgreSQL instead of DIR/pendra.db: a libpq connection string or postgresql:// URI");
  app.add_option("--host", options.host, "Address to listen on")->capture_default_str();
  app.add_option("--port", options.port, "Port to listen on; 0 picks a free one")->capture_default_str();
  app.add_option("--port-file", port_file, "Write the bound port to this file once listening");
  app.add_option("--usual-duration-ms", options.usual_duration_ms, "Usual analysis duration announced to clients")
      ->capture_default_str();
  app.add_option("--admin-token-file", token_file, "File holding the admin API's token; none: the API is closed");
  app.add_option("--fleet-token-file", fleet_token_file,
                 "File holding the token endpoints send; default DIR/fleet-token, made (0600) at the first start");
  app.add_option("--max-request-bytes", options.max_request_bytes, "Largest request body accepted")
      ->check(CLI::Range(size_t{1024}, size_t{1} << 32))
      ->capture_default_str();
  app.add_option("--max-sample-bytes", max_sample_bytes, "Largest sample kept; larger ones are refused (413)")
      ->capture_default_str();
  app.add_option("--sample-quota-bytes", sample_quota_bytes,
                 "Bytes all samples may take; beyond, uploads are refused (507) until there is room")
      ->capture_default_str();
  app.add_option("--yara-rules", yara_rules,
                 "Folder of YARA rules (*.yar, *.yara) run on every sample; a rule's meta verdict = \"malicious\" "
                 "or \"suspicious\"");
  app.add_option("--clamav-databases", clamav_databases,
                 "Folder of ClamAV signature databases (such as freshclam's) run on every sample");
  // Each is a process of its own, holding its own copy of the rules.
  app.add_option("--analysis-workers", analysis.workers,
                 "Samples analysed at once, one analysis worker process each (at most 32)")
      ->check(CLI::Range(size_t{1}, size_t{32}))
      ->capture_default_str();
  app.add_option("--analysis-queue", analysis.queue_capacity,
                 "Files waiting for analysis at most; beyond, a file waits for an analyst unanalysed")
      ->check(CLI::Range(size_t{1}, size_t{1} << 24))
      ->capture_default_str();
  // The upper bound, 86,400,000 ms, is one day.
  app.add_option("--analysis-time-limit-ms", analysis.time_limit_ms,
                 "Time one analyzer may take on one sample (YARA rounds up to seconds)")
      ->check(CLI::Range(uint64_t{1}, uint64_t{86400000}))
      ->capture_default_str();
  app.add_option("--analysis-max-bytes", analysis.max_sample_bytes,
                 "Largest sample analysed; larger ones wait for an analyst")
      ->capture_default_str();
  // The upper bound is 1,048,576 MiB (1 TiB), so the later shift to bytes gives at most 2 to the
  // power of 40, well within 64 bits.
  app.add_option("--analysis-memory-limit-mb", analysis_memory_limit_mb,
                 "Memory an analysis worker may take beyond its compiled rules; a sample needing more fails")
      ->check(CLI::Range(uint64_t{16}, uint64_t{1} << 20))
      ->capture_default_str();
  app.add_option("--auto-clean-after", auto_clean_after_s,
                 "Seconds after which a file no analyzer matched becomes clean; 0: never")
      ->capture_default_str();
  app.add_flag("--check-config", check_config,
               "Read the token, compile the rules, load the signatures, open and migrate the store, and exit");
  app.add_flag("--console", options.console, "Serve the analyst's console under /console");
  app.add_flag("--console-behind-tls", options.console_options.secure_cookie,
               "The console is reached over TLS (a reverse proxy): its cookie is sent over TLS only");
  std::string new_account;
  std::string new_role = "viewer";
  app.add_option("--add-account", new_account,
                 "Create a console account, its password read from the first line of standard input, and exit");
  // Checked while parsing, so AddAccount is handed one of these three names and does not check the
  // role itself.
  app.add_option("--role", new_role, "The new account's role")
      ->check(CLI::IsMember({"viewer", "analyst", "admin"}))
      ->capture_default_str();
  app.add_flag("--quiet", quiet, "Log no request lines (one JSON object each)");
  CLI::App* migrate = app.add_subcommand("migrate", "Take the database to the newest schema and exit");
  // Lets options written after the subcommand reach the main app: without it, "pendra-server
  // migrate --data DIR" would fail, as migrate has no --data of its own.
  migrate->fallthrough();
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // CLI11 reports --help and --version by throwing too. exit() prints the right text and gives 0
    // for those two; its various error codes are all folded into 2.
    return app.exit(e) == 0 ? 0 : 2;
  }
  if (!quiet) {
    // Lines may come from several threads, and the lock keeps each whole. The mutex sits behind a
    // shared_ptr because a mutex cannot be copied while the function holding it can: all copies
    // then lock the same one.
    options.log = [mutex = std::make_shared<std::mutex>()](const std::string& line) {
      std::lock_guard<std::mutex> lock(*mutex);
      std::cerr << line << std::endl;
    };
  }

  zel::platform::CatchStopRequests();
  pendra::server::platform::CatchReloadRequests();
  // Every connection holds a descriptor while it waits for a worker.
  pendra::server::platform::RaiseOpenFileLimit();
  // An exception from any step below ends in the handler at the bottom, as one line on standard
  // error and exit code 1. Steps therefore report failure by throwing and need no cleanup code of
  // their own.
  try {
    // Read before the data folder is made, so an exception over this file ends the start with
    // nothing created. Without the option the token is left as it was, and the admin API stays
    // closed.
    if (!token_file.empty()) options.admin_token = pendra::server::ReadTokenFile(token_file, "the admin token file");
    EnsureDataFolder(data);
    // Both owners are declared ahead of everything that uses them. The server gets a plain
    // reference to the store and a plain pointer to the feed, and locals are destroyed in reverse
    // order, so these two outlive it.
    std::unique_ptr<pendra::server::Store> store_engine;
    std::unique_ptr<pendra::server::VerdictFeed> verdict_feed;
    if (database.empty()) {
      store_engine = std::make_unique<pendra::server::SqliteStore>(data + "/pendra.db");
    } else {
      store_engine = std::make_unique<pendra::server::PostgresStore>(database);
      // Other nodes may share the database: every node's verdict changes
      // reach this node's streams through it. Its lines are logged even
      // when quiet, as an operator needs to know of a lost connection.
      verdict_feed = std::make_unique<pendra::server::PostgresVerdictFeed>(
          database, [mutex = std::make_shared<std::mutex>()](const std::string& line) {
            std::lock_guard<std::mutex> lock(*mutex);
            std::cerr << "pendra-server: " << line << std::endl;
          });
      // Set on the PostgreSQL path alone. SQLite has no feed here, as its database is a file in
      // this server's own folder.
      options.verdict_feed = verdict_feed.get();
    }
    pendra::server::Store& store = *store_engine;
    // There is no migration call here: the work rests on the store opened above, and this prints
    // the version it reached. Returning now keeps the command from making a fleet token or
    // starting workers.
    if (migrate->parsed()) {
      std::cout << "pendra-server: the database is at schema version " << store.SchemaVersion() << std::endl;
      return 0;
    }
    if (fleet_token_file.empty()) {
      // The path is stored back in the variable because --check-config prints it later. The
      // default file is made when missing, whereas a file the operator named is read as it is.
      fleet_token_file = data + "/fleet-token";
      options.fleet_token = pendra::server::LoadOrCreateFleetToken(fleet_token_file);
    } else {
      options.fleet_token = pendra::server::ReadTokenFile(fleet_token_file, "the fleet token file");
    }
    pendra::server::SampleStore samples(data + "/samples", max_sample_bytes, sample_quota_bytes);
    // Placed after the store is open, which it needs, and before the analyzers, so that adding an
    // account does not wait for rules to compile. It also comes before the --check-config exit:
    // with both options given, the account is created.
    if (!new_account.empty()) return AddAccount(store, new_account, new_role);
    // The rules are compiled before anything is served, so that a rule
    // that does not compile stops the start with its file and line.
    pendra::server::AnalysisWorkerSettings worker_settings;
    worker_settings.yara_rules = yara_rules;
    worker_settings.clamav_databases = clamav_databases;
    worker_settings.time_limit_ms = analysis.time_limit_ms;
    worker_settings.max_sample_bytes = analysis.max_sample_bytes;
    // From MiB to bytes: the default 1024 becomes 1,073,741,824.
    worker_settings.memory_limit_bytes = analysis_memory_limit_mb << 20;
    if (!clamav_databases.empty()) {
      worker_settings.clamav_temporary_folder = data + "/clamav-tmp";
      EnsureDataFolder(worker_settings.clamav_temporary_folder);
    }
    // The samples are analysed in worker processes of this program, so
    // that an engine's fault on a hostile sample ends only its worker.
    // --check-config starts one, which checks the rules and that a worker
    // can start where the server runs.
    std::unique_ptr<pendra::server::SampleScanner> scanner = std::make_unique<pendra::server::AnalysisWorkers>(
        pendra::server::platform::OwnProgramPath(), worker_settings, check_config ? 1 : analysis.workers);
    // Seconds to milliseconds: 60 becomes 60,000, and 0 stays 0, which means never.
    analysis.policy.auto_clean_after_ms = auto_clean_after_s * 1000;
    // Not request lines: told also with --quiet.
    const auto log_mutex = std::make_shared<std::mutex>();
    analysis.log = [log_mutex](const std::string& line) {
      std::lock_guard<std::mutex> lock(*log_mutex);
      std::cerr << "pendra-server: " << line << std::endl;
    };
    // Reaching this line is the check: tokens, store, rules and one worker have come up without an
    // exception. It returns before a server object exists, so no port is bound. The token's path
    // is printed, not the token.
    if (check_config) {
      std::cout << "pendra-server: configuration ok (schema version " << store.SchemaVersion() << ")" << std::endl;
      std::cout << "pendra-server: the fleet token is in " << fleet_token_file << std::endl;
      return 0;
    }
    // Made before the server, which hands it the files it receives, and
    // ended before the server goes, whose endpoints its verdicts reach.
    std::unique_ptr<pendra::server::AnalysisService> analysis_service;
    pendra::server::PendraServer* server_for_verdicts = nullptr;
    // Captures the pointer variable by reference, since the service does not exist yet; a copy is
    // impossible and its present value is null. The null test covers the time before the service
    // is made and after it is reset.
    options.on_received = [&analysis_service, log = analysis.log](const std::string& hash) {
      // A false result is taken as a full queue. The submission is not failed for it: the file
      // just stays without an analysis, and the log names it by its hash in hex, as the hash
      // itself is raw bytes.
      if (analysis_service && !analysis_service->Enqueue(hash)) {
        log("analysis queue full: " + pendra::server::ToHex(hash) + " waits for an analyst unanalysed");
      }
    };
    // New rules also reach the files that wait for a verdict.
    if (!scanner->empty()) {
      options.reload_rules = [&analysis_service]() -> std::string {
        try {
          // The order matters: the waiting files are to be checked with the new rules. When the
          // reload throws, the second call is skipped, so the files are not run again through the
          // old rules. The caller gets the exception's text, or an empty string on success.
          analysis_service->ReloadRules();
          analysis_service->AnalyseWaitingFilesAgain();
        } catch (const std::exception& e) {
          return e.what();
        }
        return {};
      };
    }
    // Built after the callbacks are in the options and the samples exist, but not yet started: the
    // service has to be in place before requests come in.
    pendra::server::PendraServer server(options, store, &samples);
    server_for_verdicts = &server;
    // The verdict callback copies server_for_verdicts, so the pointer must be set before this
    // statement; a copy made earlier would stay null. The sample store is held by reference and
    // was declared before the service. The last argument is the clock, in milliseconds since the
    // Unix epoch as elsewhere in this program.
    analysis_service = std::make_unique<pendra::server::AnalysisService>(
        store, std::move(scanner), [&samples](const std::string& hash) { return samples.SamplePath(hash); },
        [server_for_verdicts](const std::string& hash, pendra::server::Verdict verdict, const std::string& by,
                              const std::string& why) {
          return server_for_verdicts->ApplyAutomaticVerdict(hash, verdict, by, why);
        },
        analysis, [] {
          return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::system_clock::now().time_since_epoch())
                                           .count());
        });
    // Last of the set-up, so that the first submission received already finds the service to queue
    // it with.
    server.Start();
    if (!port_file.empty()) {
      // Written under a temporary name first, so a script polling for it
      // never reads half a number.
      const std::string temporary = port_file + ".tmp";
      // Taken from the server and not from the options: with --port 0 the real number is known
      // only once the server has bound it.
      const std::string text = std::to_string(server.port()) + "\n";
      {
        // The enclosing block closes the file at its end, before the rename, so the content is
        // handed over and no open handle stands in the way of the replacement.
        zel::utils::unique_file out = zel::utils::unique_file::open(
            zel::to_wide(temporary), zel::platform::kGenericWrite, zel::platform::kShareRead,
            zel::platform::kCreateAlways, 0);
        uint32_t written = 0;
        if (!out || !out.env()->WriteFile(out.get(), text.data(), static_cast<uint32_t>(text.size()), &written)) {
          throw std::runtime_error("cannot write " + temporary + ": " +
                                   zel::platform::ErrorText(zel::platform::LastError()));
        }
      }
      // Takes the place of a port file left by an earlier run, so a restart needs no cleaning up
      // first.
      if (!zel::platform::Env::Current()->ReplaceFile(zel::to_wide(temporary), zel::to_wide(port_file))) {
        throw std::runtime_error("cannot rename " + temporary + " to " + port_file + ": " +
                                 zel::platform::ErrorText(zel::platform::LastError()));
      }
    }
    // Events as one JSON object a line, as the requests are logged.
    std::cerr << "{\"event\":\"listening\",\"address\":\"" << server.address() << "\",\"schema_version\":"
              << store.SchemaVersion() << "}" << std::endl;
    // Between stop checks: the rules reloaded after a SIGHUP, and every
    // 10 s the files no analyzer matched cleaned once auto_clean_after has
    // passed (when it is set).
    constexpr uint32_t kLoopMs = 1000;
    // Ten rounds of 1000 ms make the 10 s; change both constants together to keep that interval.
    constexpr int kLoopsPerCleaning = 10;
    // The wait is also the loop's pause: it lasts up to a second and ends the loop once a stop is
    // asked for. Reloading and cleaning run on this same thread, so a long one delays the answer
    // to a stop request until it is done.
    for (int loop = 1; !zel::platform::WaitForStopRequest(kLoopMs); ++loop) {
      if (pendra::server::platform::TakeReloadRequest()) {
        if (!options.reload_rules) {
          std::cerr << "pendra-server: SIGHUP ignored: no analyzer is configured" << std::endl;
        } else {
          // The same callback the options carry into the server, so a signal and a request go
          // through the same steps. An empty string means success; anything else is the reason,
          // logged while the server keeps running.
          const std::string problem = options.reload_rules();
          std::cerr << "pendra-server: " << (problem.empty() ? "rules reloaded" : "rules in use kept: " + problem)
                    << std::endl;
        }
      }
      // True work happens at rounds 10, 20, 30 and so on, counted from 1, so the first cleaning
      // comes about 10 s after the start. With auto_clean_after at 0 the cleaning is skipped
      // altogether.
      if (!auto_clean_after_s || loop % kLoopsPerCleaning != 0) continue;
      // Caught here so that a passing store error costs one cleaning, tried again ten rounds
      // later. Left to the outer handler, it would end the whole server with exit code 1.
      try {
        analysis_service->CleanWaitingFiles();
      } catch (const std::exception& e) {
        std::cerr << "pendra-server: automatic cleaning: " << e.what() << std::endl;
      }
    }
    // Stopped before the service is reset, because the server's callbacks use the service. The
    // service in turn goes while the server object still exists, as a verdict finished late is
    // delivered through it. Swapping the two lines would break the first of these.
    server.Stop();
    analysis_service.reset();
    std::cerr << "{\"event\":\"stopped\"}" << std::endl;
  } catch (const std::exception& e) {
    std::cerr << "pendra-server: " << e.what() << std::endl;
    return 1;
  }
  return 0;
}
