// pendra-server: the back end that endpoints' result queries and
// submissions talk to, with its data in one folder. Serves until SIGINT or
// SIGTERM. Exit codes: 0 stopped (or --check-config passed), 1 could not
// start (the reason on standard error), 2 bad command line.
#include <CLI/CLI.hpp>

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
#include "server/protocol/pendra_server.h"
#include "server/samples/sample_store.h"
#include "server/store/postgres_store.h"
#include "server/store/postgres_verdict_feed.h"
#include "server/store/sqlite_store.h"

namespace {

// A token is a secret: read from a file only the service reads, never
// from the command line, which every user of the machine sees.
constexpr uint32_t kMaxTokenBytes = 4096;

std::string ReadToken(const std::string& path) {
  zel::utils::unique_file in = zel::utils::unique_file::open(
      zel::to_wide(path), zel::platform::kGenericRead, zel::platform::kShareRead, zel::platform::kOpenExisting, 0);
  std::string token(kMaxTokenBytes + 1, '\0');
  uint32_t read = 0;
  if (!in || !in.env()->ReadFile(in.get(), token.data(), static_cast<uint32_t>(token.size()), &read)) {
    throw std::runtime_error("cannot read the admin token file " + path + ": " +
                             zel::platform::ErrorText(zel::platform::LastError()));
  }
  if (read > kMaxTokenBytes) {
    throw std::runtime_error("the admin token file " + path + " holds more than " +
                             std::to_string(kMaxTokenBytes) + " bytes");
  }
  token.resize(read);
  while (!token.empty() && (token.back() == '\n' || token.back() == '\r' || token.back() == ' ')) token.pop_back();
  if (token.empty()) throw std::runtime_error("the admin token file " + path + " is empty");
  return token;
}

// The data folder is created if missing; the layer creates it 0700.
void EnsureDataFolder(const std::string& folder) {
  if (zel::platform::Env::Current()->CreateDirectory(zel::to_wide(folder))) return;
  const uint32_t error = zel::platform::LastError();
  if (error == 183) return;  // it exists
  throw std::runtime_error("cannot create the data folder " + folder + ": " + zel::platform::ErrorText(error));
}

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
  GET  /healthz            "ok" while the store answers.
  Malformed requests get HTTP 400 with the reason, bodies over
  --max-request-bytes 413, the admin API 401 without the token and 403 when
  the server has none.

Data:
  DIR/pendra.db            SQLite (WAL), unless --database names PostgreSQL:
                           files, sightings per endpoint, submissions, verdict
                           history, allow and deny lists. Migrated to the newest
                           schema at start.
  DIR/samples/HASH         The samples, one file per SHA-256 (hexadecimal), 0600
                           in a 0700 folder; a sample whose content does not have
                           its hash is refused (400), one of a file with a verdict
                           is not kept.
)";

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"pendra-server: the back end of pendra endpoints."};
  app.footer(kHelpFooter);
  app.set_version_flag("--version", std::string("pendra-server ") + PENDRA_SERVER_VERSION);
  pendra::server::ServerOptions options;
  options.port = 8714;
  std::string data;
  std::string database;
  std::string port_file;
  std::string token_file;
  bool quiet = false;
  bool check_config = false;
  uint64_t max_sample_bytes = 32u << 20;
  uint64_t sample_quota_bytes = uint64_t{4} << 30;
  app.add_option("--data", data, "Folder of the database (created 0700 if missing)")->required();
  app.add_option("--database", database,
                 "PostgreSQL instead of DIR/pendra.db: a libpq connection string or postgresql:// URI");
  app.add_option("--host", options.host, "Address to listen on")->capture_default_str();
  app.add_option("--port", options.port, "Port to listen on; 0 picks a free one")->capture_default_str();
  app.add_option("--port-file", port_file, "Write the bound port to this file once listening");
  app.add_option("--usual-duration-ms", options.usual_duration_ms, "Usual analysis duration announced to clients")
      ->capture_default_str();
  app.add_option("--admin-token-file", token_file, "File holding the admin API's token; none: the API is closed");
  app.add_option("--max-request-bytes", options.max_request_bytes, "Largest request body accepted")
      ->check(CLI::Range(size_t{1024}, size_t{1} << 32))
      ->capture_default_str();
  app.add_option("--max-sample-bytes", max_sample_bytes, "Largest sample kept; larger ones are refused (413)")
      ->capture_default_str();
  app.add_option("--sample-quota-bytes", sample_quota_bytes,
                 "Bytes all samples may take; beyond, uploads are refused (507) until there is room")
      ->capture_default_str();
  app.add_flag("--check-config", check_config, "Open and migrate the store, read the token, and exit");
  app.add_flag("--quiet", quiet, "Log no request lines");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e) == 0 ? 0 : 2;
  }
  if (!quiet) {
    options.log = [mutex = std::make_shared<std::mutex>()](const std::string& line) {
      std::lock_guard<std::mutex> lock(*mutex);
      std::cerr << "pendra-server: " << line << std::endl;
    };
  }

  zel::platform::CatchStopRequests();
  try {
    if (!token_file.empty()) options.admin_token = ReadToken(token_file);
    EnsureDataFolder(data);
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
      options.verdict_feed = verdict_feed.get();
    }
    pendra::server::Store& store = *store_engine;
    pendra::server::SampleStore samples(data + "/samples", max_sample_bytes, sample_quota_bytes);
    if (check_config) {
      std::cout << "pendra-server: configuration ok (schema version " << store.SchemaVersion() << ")" << std::endl;
      return 0;
    }
    pendra::server::PendraServer server(options, store, &samples);
    server.Start();
    if (!port_file.empty()) {
      // Written under a temporary name first, so a script polling for it
      // never reads half a number.
      const std::string temporary = port_file + ".tmp";
      const std::string text = std::to_string(server.port()) + "\n";
      {
        zel::utils::unique_file out = zel::utils::unique_file::open(
            zel::to_wide(temporary), zel::platform::kGenericWrite, zel::platform::kShareRead,
            zel::platform::kCreateAlways, 0);
        uint32_t written = 0;
        if (!out || !out.env()->WriteFile(out.get(), text.data(), static_cast<uint32_t>(text.size()), &written)) {
          throw std::runtime_error("cannot write " + temporary + ": " +
                                   zel::platform::ErrorText(zel::platform::LastError()));
        }
      }
      if (!zel::platform::Env::Current()->ReplaceFile(zel::to_wide(temporary), zel::to_wide(port_file))) {
        throw std::runtime_error("cannot rename " + temporary + " to " + port_file + ": " +
                                 zel::platform::ErrorText(zel::platform::LastError()));
      }
    }
    std::cerr << "pendra-server: listening on " << server.address() << ", data in " << data << std::endl;
    zel::platform::WaitForStopRequest(zel::platform::kWaitForever);
    server.Stop();
    std::cerr << "pendra-server: stopped" << std::endl;
  } catch (const std::exception& e) {
    std::cerr << "pendra-server: " << e.what() << std::endl;
    return 1;
  }
  return 0;
}
