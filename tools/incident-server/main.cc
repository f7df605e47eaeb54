// incident-server: the reference incident server as a program, for scripts
// and the demo. Serves until SIGINT or SIGTERM. Exit codes: 0 stopped, 1 could
// not start (the reason on standard error), 2 bad command line.
#include <CLI/CLI.hpp>

#include <chrono>
#include <cmath>
#include <exception>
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
#include "tools/incident-server/incident_server.h"

namespace {

// "never" or a 32-bit integer.
std::string CheckVerdict(const std::string& text) {
  // An empty string tells CLI11 that the value is accepted, and any other text is the error it
  // shows. The word is tested first because std::stoi would throw on it.
  if (text == "never") return {};
  try {
    size_t used = 0;
    // std::stoi stops at the first character that is no digit and reports how far it got, so "5x"
    // gives 5 with `used` at 1 against a size of 2 and falls through to the message. Text without
    // a number, or one outside int, throws instead; the empty handler leads to the same message.
    std::stoi(text, &used);
    if (used == text.size()) return {};
  } catch (const std::exception&) {
  }
  return "must be an integer or \"never\"";
}

// Written whole under a temporary name first, so that a script polling
// for the file never reads half a number.
void WritePortFile(const std::string& path, uint16_t port) {
  // Keeps the temporary file in the directory of the final one, so that the replacement below is a
  // rename and not a copy between volumes.
  const std::string temporary = path + ".tmp";
  const std::string text = std::to_string(port) + "\n";
  {
    // The inner block ends the handle's life before the rename, since Windows refuses to rename a
    // file held open without delete sharing. A temporary file left by an earlier run is
    // overwritten.
    zel::utils::unique_file out =
        zel::utils::unique_file::open(zel::to_wide(temporary), zel::platform::kGenericWrite,
                                      zel::platform::kShareRead, zel::platform::kCreateAlways, 0);
    uint32_t written = 0;
    // `!out` is tested first, so a failed open never reaches the write; both failures raise the
    // same error.
    if (!out || !out.env()->WriteFile(out.get(), text.data(), static_cast<uint32_t>(text.size()), &written)) {
      throw std::runtime_error("cannot write " + temporary + ": " +
                               zel::platform::ErrorText(zel::platform::LastError()));
    }
  }
  // Only here does the final name get the new number. An exception from this function ends the
  // program with exit code 1, although the server is already listening by then.
  if (!zel::platform::Env::Current()->ReplaceFile(zel::to_wide(temporary), zel::to_wide(path))) {
    throw std::runtime_error("cannot rename " + temporary + " to " + path + ": " +
                             zel::platform::ErrorText(zel::platform::LastError()));
  }
}

// What --help says after the options: the endpoints, the control keys and
// what the server does with what it is sent.
constexpr char kHelpFooter[] = R"(Endpoints:
  POST [PREFIX]/v1/result  A result query: a korvo.vesk.proto.Request around an
                           IncidentRequest. Answers envelope status 1 for a file
                           not on the server, status 0 for one on it, with its
                           classification and "final" once its analysis is done.
  POST [PREFIX]/v1/submit  A korvo.submission.proto.SubmissionRequest with a 32-byte
                           hash. Answers "accepted"; the file is on the server from
                           its first submission.
  POST /control            A JSON object that changes the policy or arms a fault.
                           Answers "ok", or HTTP 400 with the reason, and then
                           nothing of the request is applied. Keys, all optional:
      "reset": true               forget all files and faults; restore the options
      "verdict": N | "never"      the verdict for all files, or with
      "hash": "HEX"                 for that file only
      "analysis_seconds": S       how long an analysis takes (0 to 86400)
      "usual_duration_ms": N      the usual duration announced
      "on_server": "HEX"          put a file on the server without a submission
      "fault": KIND               arm a fault on an endpoint: none, delay, http500,
                                  garbage, bad_answer, drop, status7, endless_body,
                                  endless_headers; with
      "ms": N                       the wait of "delay" (required there, only there)
      "count": N                    for the next N requests only (N >= 1)
      "endpoint": "result"|"submit" the endpoint it hits ("result" when absent;
                                    bad_answer and status7 hit "result" only)
  GET  /state              JSON of the verdict, the analysis time, the armed faults
                           and every file the server has seen.
  PREFIX is any path ("/tenant"); each file's query paths are kept for /state.
  Other requests get HTTP 404, malformed ones HTTP 400. /control needs no
  credentials: anyone who reaches the port may change the answers.

Policies:
  Analysis  A file's analysis starts with its first submission (or "on_server")
            and ends once the analysis time has passed, counted at each query:
            a changed time applies to analyses already running.
  Verdicts  After the analysis, --verdict for every file, or what /control set
            for that file; any 32-bit value is sent as it is (0 undetermined,
            1 clean, 2 malicious, 3 suspicious). Under "never" a file stays in
            analysis.
  Kept      In memory only, until the program ends or a reset: per file whether
            it is on the server and since when, the counts of submissions and
            queries, the last client identity, the query paths, and the last
            submission's file name, size and signer. File contents are never kept.
  Limits    Requests up to 256 MiB; 16 connections served at once; idle connections
            closed after 1 s; a delay up to 2147483647 ms, cut short by a stop.
)";

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Reference incident server: answers result queries and accepts submissions."};
  app.footer(kHelpFooter);
  zel::tools::IncidentServerOptions options;
  // Replaces the struct's default of 0. It must be set before the options are added, because
  // capture_default_str copies the value of that moment into the help text.
  options.port = 8714;
  double analysis_seconds = 10.0;
  // Held as text because an integer option could not take "never"; converted after parsing.
  std::string verdict = "1";
  std::string port_file;
  bool quiet = false;
  app.add_option("--host", options.host, "Address to listen on")->capture_default_str();
  app.add_option("--port", options.port, "Port to listen on; 0 picks a free one")
      ->capture_default_str();
  app.add_option("--port-file", port_file, "Write the bound port to this file once listening");
  app.add_option("--analysis-seconds", analysis_seconds,
                 "How long the analysis of a submitted file takes")
      ->check(CLI::Range(0.0, 86400.0))
      ->capture_default_str();
  app.add_option("--usual-duration-ms", options.usual_duration_ms,
                 "Usual analysis duration announced to clients")
      ->capture_default_str();
  app.add_option("--verdict", verdict, "Classification given after the analysis, or \"never\"")
      ->check(CheckVerdict, "VERDICT")
      ->capture_default_str();
  app.add_flag("--quiet", quiet, "Log no request lines");
  app.set_version_flag("--version", std::string("incident-server ") + INCIDENT_SERVER_VERSION,
                       "Print the version and exit");
  try {
    // Writes the parsed values through the references given above, so `options` and the locals are
    // final only once this returns.
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // --help is a parse "error" that exits 0; a bad command line exits 2,
    // apart from the 1 of a server that could not start.
    return app.exit(e) == 0 ? 0 : 2;
  }

  // Rounds to the nearest millisecond: 1.5 gives 1500, 0.0006 gives 1 and 0.0004 gives 0. The
  // range check caps the result at 86400000.
  options.analysis_time = std::chrono::milliseconds(std::llround(analysis_seconds * 1000.0));
  // The empty Verdict stands for "never". The conversion lies outside any try block and relies on
  // CheckVerdict having run the same std::stoi on this text during parsing.
  options.verdict = verdict == "never" ? zel::tools::Verdict() : zel::tools::Verdict(std::stoi(verdict));
  if (!quiet) {
    // std::function needs a copyable callable and a mutex is not one, so it sits behind a
    // shared_ptr; copies of the options then share one lock, which keeps lines from different
    // threads whole.
    options.log = [mutex = std::make_shared<std::mutex>()](const std::string& line) {
      std::lock_guard<std::mutex> lock(*mutex);
      std::cerr << "incident-server: " << line << std::endl;
    };
  }

  // Comes before the server starts, so that a stop signal does not meet the default action while
  // requests are being served.
  zel::platform::CatchStopRequests();
  try {
    // Declared inside the try block, so an exception from a later step destroys the server, which
    // stops it, before the handler prints the reason.
    zel::tools::IncidentServer server(options);
    server.Start();
    // Must follow Start: with port 0 the real number is known only after binding. A script that
    // waits for the "listening" line finds the file already in place.
    if (!port_file.empty()) WritePortFile(port_file, server.port());
    std::cerr << "incident-server: listening on " << server.address() << std::endl;
    zel::platform::WaitForStopRequest(zel::platform::kWaitForever);
    // Called explicitly so that "stopped" is printed only after the requests in progress have
    // ended; the destructor's second stop does nothing.
    server.Stop();
    std::cerr << "incident-server: stopped" << std::endl;
  } catch (const std::exception& e) {
    std::cerr << "incident-server: " << e.what() << std::endl;
    return 1;
  }
  return 0;
}
