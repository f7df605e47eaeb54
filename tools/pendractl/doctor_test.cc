// pendractl doctor run as an operator runs it, on real data folders beside
// the reference incident server on 127.0.0.1.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "framework/utils/platform/run_program.h"
#include "generated/vesk.pb.h"
#include "testing/local_http_server.h"
#include "testing/test_data_folder.h"
#include "tools/incident-server/incident_server.h"

namespace pendractl {
namespace {

namespace fs = std::filesystem;
using zel::platform::ProgramResult;

// The line of one check ("failed   server ...") in the doctor's output.
std::string LineOf(const std::string& output, const std::string& check) {
  // Returns the first match only; for "staging", which can have several lines, the others are not
  // seen.
  for (size_t start = 0; start < output.size();) {
    const size_t end = output.find('\n', start);
    // For a last line without a line end, `end` is npos and the length is huge; substr cuts it at
    // the end of the text.
    const std::string line = output.substr(start, end - start);
    // The check starts at column 9, after a result padded to 8 and a blank. The size test keeps
    // compare from throwing on a line shorter than that, and the blank added to the name keeps it
    // from matching a longer name that begins with it.
    if (line.size() > 9 && line.compare(9, check.size() + 1, check + " ") == 0) return line;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  // No such line: the callers' tests for its first word then fail and print the whole output.
  return "";
}

// `value` as lower-case hexadecimal digits, `digits` of them or as few as it takes.
std::string Hex(uint64_t value, int digits = 0) {
  std::string text;
  // Goes on until the value is used up and the text is long enough, with at least one digit:
  // Hex(0) gives "0" and Hex(31, 4) gives "001f".
  for (int i = 0; value != 0 || static_cast<int>(text.size()) < std::max(digits, 1); ++i, value >>= 4) {
    // The lowest four bits are taken first, so each new digit goes in front.
    text.insert(text.begin(), "0123456789abcdef"[value & 15]);
  }
  return text;
}

// The name a save gives its temporary file, made `age` ago.
std::string StagedName(std::chrono::system_clock::duration age) {
  // Counts ticks of 100 nanoseconds since the clock's epoch: one second is 10,000,000 of them. The
  // age is put in the name because the tests write the file just now, so its own times could not
  // make it look old.
  const auto units = std::chrono::duration_cast<std::chrono::duration<int64_t, std::ratio<1, 10000000>>>(
      (std::chrono::system_clock::now() - age).time_since_epoch());
  // The time is padded to 16 digits. The part in braces is the same in every name, so two files in
  // one folder need different ages to get different names.
  return Hex(static_cast<uint64_t>(units.count()), 16) + "-{6f9619ff-8b86-d011-b42d-00c04fc964ff}.tmp";
}

// The name zelSender gives a request it claimed `age` ago.
std::string ClaimedName(std::chrono::system_clock::duration age) {
  // Milliseconds here, and written without padding, unlike the 100-nanosecond ticks of StagedName.
  const auto milliseconds =
      std::chrono::duration_cast<std::chrono::milliseconds>((std::chrono::system_clock::now() - age).time_since_epoch());
  return "0b6e0c2e-5c3f-4b8e-9d51-1f3a2b4c5d6e.submit.claim-" + Hex(static_cast<uint64_t>(milliseconds.count())) +
         "-12345";
}

// Each case makes a sound data folder with init, spoils one thing in it and looks at the one line
// that should tell, along with the exit code and the number of lines.
TEST(PendractlDoctor, NamesEachProblemOnItsOwnLine) {
  enum class Fault { none, settings_not_json, no_registry, server_down, stale_staging, submitter_writable };
  const struct {
    const char* what;
    Fault fault;
    const char* check;   // the line that tells
    const char* result;  // its first word
    const char* detail;  // a part of it
    int exit_code;
  } cases[] = {
      {"a sound folder", Fault::none, "server", "ok", "answers the result query (status 1, no such file)", 0},
      {"settings that are no JSON object", Fault::settings_not_json, "settings", "failed",
       "is not a JSON object; mend it or remove it, then run: pendractl --data DATA init --server HOST:PORT",
       5},
      {"no registry", Fault::no_registry, "registry", "failed",
       "Unable to retrieve path of the program directory!; run: pendractl --data DATA init --program-folder "
       "FOLDER_OF_ZELSENDER",
       5},
      {"the server down", Fault::server_down, "server", "failed",
       "Couldn't connect to server; start it, or run: pendractl --data DATA init --server HOST:PORT",
       5},
      {"a save interrupted two hours ago", Fault::stale_staging, "staging", "warning",
       " old: an entry save or removal that did not finish; the next start of a host (Initialize) or push sweep "
       "removes it",
       0},
      {"a submitter others may change", Fault::submitter_writable, "submitter", "failed",
       "other users may change PROGRAMS/zelSender; run: chmod go-w PROGRAMS/zelSender", 5},
  };
  // Every case gets its own folder and server, so that no fault carries over to the next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    zel::testing::TestDataFolder place;
    zel::tools::IncidentServer server{zel::tools::IncidentServerOptions{}};
    server.Start();
    const fs::path data = place.root() / "data";
    const fs::path programs = place.root() / "programs";
    fs::create_directories(programs);
    // A copy, because one case changes the permissions of the submitter, which must not touch the
    // built program.
    fs::copy_file(fs::path(ZELSENDER_FOLDER) / "zelSender", programs / "zelSender");
    const auto run = [&](std::vector<std::string> arguments) {
      arguments.insert(arguments.begin(), {PENDRACTL_PATH, "--data", data.string()});
      return zel::platform::RunProgram(arguments);
    };
    std::vector<std::string> init = {"init", "--server", server.address()};
    // Without this option init writes no registry file, which is all the no_registry case needs.
    if (c.fault != Fault::no_registry) init.insert(init.end(), {"--program-folder", programs.string()});
    ASSERT_EQ(run(init).exit_code, 0);

    // The store lies in this sub-folder of the data folder, while settings.json lies in the data
    // folder itself.
    const fs::path store = data / "KORVO Software" / "Korvo";
    switch (c.fault) {
      case Fault::settings_not_json:
        // Valid JSON, but an array: it parses, so the expected detail has no parser message
        // between "JSON object" and the advice.
        std::ofstream(data / "settings.json") << "[1, 2]";
        break;
      case Fault::server_down:
        // Stopped only after init has stored its address, so the doctor probes a port where
        // nothing listens any more.
        server.Stop();
        break;
      case Fault::stale_staging:
        // Init does not make the store's folders, so the test makes them itself.
        fs::create_directories(store / "pendra" / ".staging");
        // Two hours is past the hour during which a staged file may still be a save under way, so
        // a warning is expected, and with it exit code 0.
        std::ofstream(store / "pendra" / ".staging" / StagedName(std::chrono::hours(2))) << "half an entry";
        break;
      case Fault::submitter_writable:
        // Gives the write permission that the chmod go-w in the expected line takes away again.
        fs::permissions(programs / "zelSender", fs::perms::others_write, fs::perm_options::add);
        break;
      // A sound folder needs nothing spoilt, and no_registry was already brought about by the
      // arguments of init.
      default:
        break;
    }

    const ProgramResult doctor = run({"doctor"});
    EXPECT_EQ(doctor.exit_code, c.exit_code) << doctor.output;
    const std::string line = LineOf(doctor.output, c.check);
    // rfind with position 0 can match only at the start, so this asks whether the line begins with
    // the result.
    EXPECT_EQ(line.rfind(c.result, 0), 0u) << doctor.output;
    std::string detail = c.detail;
    // The expected details say DATA and PROGRAMS because the real paths are known only once the
    // folders of the case exist.
    for (const auto& [name, path] : {std::pair{std::string("DATA"), data.string()},
                                     std::pair{std::string("PROGRAMS"), programs.string()}}) {
      // Goes on behind the path just put in, so that a path that itself contains the name is not
      // replaced again, which would never end.
      for (size_t at = detail.find(name); at != std::string::npos; at = detail.find(name, at + path.size())) {
        detail.replace(at, name.size(), path);
      }
    }
    EXPECT_NE(line.find(detail), std::string::npos) << doctor.output;
    // A fresh init is doctor clean.
    if (c.fault == Fault::none) {
      EXPECT_EQ(doctor.output.find("warning"), std::string::npos) << doctor.output;
    }
    // One line per check, whatever failed.
    EXPECT_EQ(std::count(doctor.output.begin(), doctor.output.end(), '\n'), 8) << doctor.output;
  }
}

// Everywhere the module, init and zelSender write, what interrupted work
// left is a line with its age and what becomes of it; what may still be
// under way is no warning.
TEST(PendractlDoctor, TellsEveryLeftoverWithItsAgeAndWhatRemovesIt) {
  // Puts one file in each place where interrupted work can leave something, with ages on both
  // sides of the hour for saves, and expects every line in full.
  zel::testing::TestDataFolder place;
  zel::tools::IncidentServer server{zel::tools::IncidentServerOptions{}};
  server.Start();
  const fs::path data = place.root() / "data";
  ASSERT_EQ(zel::platform::RunProgram({PENDRACTL_PATH, "--data", data.string(), "init", "--server", server.address(),
                                       "--program-folder", ZELSENDER_FOLDER})
                .exit_code,
            0);
  const fs::path store = data / "KORVO Software" / "Korvo";
  using std::chrono::hours;
  using std::chrono::minutes;
  // The ages put in names are printed in whole minutes, so up to a minute may pass between naming
  // a file and the doctor's look at it. The rejected request has no time in its name and is
  // written just now, hence its 0 s.
  const struct {
    fs::path file;
    const char* line;  // after the path
  } leftovers[] = {
      {store / "pendra" / ".staging" / StagedName(hours(3) + minutes(5)),
       ", 3 h 05 min old: an entry save or removal that did not finish; the next start of a host (Initialize) or "
       "push sweep removes it"},
      {store / "pendra" / ".staging" / StagedName(minutes(5)),
       ", 5 min old: an entry save or removal that did not finish; may be a save under way; once an hour old, the "
       "next start of a host or push sweep removes it"},
      {store / "submit" / ".staging" / StagedName(hours(2)),
       ", 2 h 00 min old: a submission write that did not finish; the next start of a host (Initialize) or push "
       "sweep removes it"},
      {data / StagedName(minutes(30)), ", 30 min old: a pendractl init that did not finish; the next pendractl init "
                                       "removes it"},
      {data / ".staging" / StagedName(minutes(30)),
       ", 30 min old: a pendractl init that did not finish; the next pendractl init removes it"},
      {store / "submit" / ".sending" / ClaimedName(minutes(20)),
       ", 20 min old: a request a zelSender claimed and did not finish sending; the next zelSender launch puts it "
       "back to be sent"},
      {store / "submit" / ".rejected" / "0b6e0c2e-5c3f-4b8e-9d51-1f3a2b4c5d6f.submit",
       ", 0 s old: a request zelSender set aside as never sendable (its log says why); nothing removes it: delete "
       "it once read"},
  };
  for (const auto& leftover : leftovers) {
    // A fresh init has made none of the store's folders, and several rows share one;
    // create_directories accepts a folder that is already there.
    fs::create_directories(leftover.file.parent_path());
    std::ofstream(leftover.file) << "left";
  }
  // Not leftovers: the locks, and names no save gives.
  std::ofstream(store / "pendra" / ".staging" / "entries.lock");
  // Ends in .tmp like a staged file but has no time in front, so the ending alone must not make it
  // a leftover.
  std::ofstream(data / "notes.tmp") << "the user's";

  const ProgramResult doctor = zel::platform::RunProgram({PENDRACTL_PATH, "--data", data.string(), "doctor"});
  // Leftovers give warnings at worst, so the exit code stays 0.
  EXPECT_EQ(doctor.exit_code, 0) << doctor.output;
  for (const auto& leftover : leftovers) {
    // The row that says "may be a save under way" is the one expected as ok. Init's leftovers of
    // 30 minutes and the claimed request of 20 are warnings although they are under an hour old,
    // as the hour counts only for saves.
    const bool young = std::string(leftover.line).find("may be") != std::string::npos;
    // Spells out the columns Doctor prints, the result padded to 8 and the check to 20, each with
    // a blank after it. The line end makes sure that nothing follows the expected text.
    const std::string line = (young ? "ok       staging              " : "warning  staging              ") +
                             leftover.file.string() + leftover.line + "\n";
    EXPECT_NE(doctor.output.find(line), std::string::npos) << line << doctor.output;
  }
  // Seven lines for the other checks and one for each of the seven leftovers, 14 in all. A lock or
  // notes.tmp taken for a leftover would make it more.
  EXPECT_EQ(std::count(doctor.output.begin(), doctor.output.end(), '\n'), 7 + std::size(leftovers)) << doctor.output;
}

// Doctor tests for the folder before it sets anything up, so a wrong --data gives one record and
// no attempt at the other checks.
TEST(PendractlDoctor, AMissingDataFolderIsOneFailedCheck) {
  zel::testing::TestDataFolder place;
  const ProgramResult doctor =
      zel::platform::RunProgram({PENDRACTL_PATH, "--data", (place.root() / "missing").string(), "--json", "doctor"});
  // The value of kDoctorFailed, written as a number because scripts see it as the exit code.
  EXPECT_EQ(doctor.exit_code, 5);
  // JsonCpp writes the keys of an object in sorted order, so "detail" follows "check" although the
  // code sets "result" before it.
  EXPECT_EQ(doctor.output.rfind("{\"check\":\"data folder\",\"detail\":", 0), 0u) << doctor.output;
  EXPECT_NE(doctor.output.find("\"result\":\"failed\""), std::string::npos) << doctor.output;
  EXPECT_FALSE(fs::exists(place.root() / "missing")) << "the doctor makes nothing";
}

// The module only logs a check it could not make; pendractl tells the
// operator of every command that checks entries.
TEST(PendractlServerWarning, CommandsThatCheckEntriesSayWhenTheServerIsUnreachable) {
  // The start of the warning; the server's address and "cannot be reached" are added where it is
  // looked for.
  const std::string warning = "pendractl: warning: the incident server ";
  // The round with the server up shows that the warning stays away when the server answers, so
  // that its presence in the other round means something.
  for (const bool up : {true, false}) {
    SCOPED_TRACE(up ? "server up" : "server down");
    zel::testing::TestDataFolder place;
    zel::tools::IncidentServer server{zel::tools::IncidentServerOptions{}};
    server.Start();
    const fs::path data = place.root() / "data";
    const fs::path sample = place.root() / "sample.exe";
    std::ofstream(sample) << "MZ";
    const auto run = [&](std::vector<std::string> arguments) {
      arguments.insert(arguments.begin(), {PENDRACTL_PATH, "--data", data.string()});
      return zel::platform::RunProgram(arguments);
    };
    ASSERT_EQ(run({"init", "--server", server.address()}).exit_code, 0);
    // Stopped after init, so the settings name an address that no longer answers.
    if (!up) server.Stop();
    // The four commands share one data folder and run in this order, so each works on what those
    // before it left.
    for (const std::vector<std::string>& command :
         {std::vector<std::string>{"capture", sample.string()}, {"show", sample.string()}, {"push"},
          {"watch", "--count", "1"}}) {
      SCOPED_TRACE(command[0]);
      const ProgramResult result = run(command);
      // Zero in both rounds: an unreachable server is told as a warning and does not fail the
      // command.
      EXPECT_EQ(result.exit_code, 0) << result.output;
      // One comparison for both rounds: the warning has to be there when the server is down and
      // absent when it is up.
      EXPECT_EQ(result.output.find(warning + server.address() + " cannot be reached") != std::string::npos, !up)
          << result.output;
    }
    // A command that checks nothing makes no request.
    EXPECT_EQ(run({"list"}).output.find(warning), std::string::npos);
  }
}

// A back end of a fleet refuses a result query without its fleet token:
// init takes the token from a file, the doctor probes as the module does,
// says whether a token is set (never the token) and why the server
// refuses; a token file init cannot use changes nothing.
TEST(PendractlDoctor, SaysWhetherAFleetTokenIsSetAndWhyTheServerRefuses) {
  const std::string kFleetToken = "fleet-token-of-the-doctor";
  // Stands in for a fleet's back end: it answers 401 unless the header holds exactly the token, so
  // a line end left on the token would be refused too.
  zel::testing::LocalHttpServer fleet_server([&](const httplib::Request& request, httplib::Response& response) {
    if (request.get_header_value("X-Pendra-Fleet-Token") != kFleetToken) {
      response.status = 401;
      response.set_content("no", "text/plain");
      return;
    }
    korvo::vesk::proto::Response answer;
    // Status 1 is what the doctor words as "no such file", so the case with the right token
    // expects that text.
    answer.set_status(1);
    response.set_content(answer.SerializeAsString(), "application/x-protobuf");
  });
  const std::wstring url = fleet_server.Url("");
  const std::string address(url.begin() + 7, url.end());  // after "http://"

  zel::testing::TestDataFolder place;
  const fs::path data = place.root() / "data";
  const auto run = [&](std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {PENDRACTL_PATH, "--data", data.string()});
    return zel::platform::RunProgram(arguments);
  };
  const auto token_file = [&](const std::string& name, const std::string& text) {
    const fs::path file = place.root() / name;
    // Binary, so that the line ends reach the file as written on every platform.
    std::ofstream(file, std::ios::binary) << text;
    return file.string();
  };
  // The only init that names the server. The later ones leave the option out and rely on init
  // keeping the values it is not given.
  ASSERT_EQ(run({"init", "--server", address}).exit_code, 0);

  // The cases share one data folder, so their order matters: "no token" has to come first, since
  // init can replace a token but not remove one, and the right token has to come last for the
  // refused files below.
  const struct {
    const char* what;
    std::string token_file;  // empty: init without one
    const char* settings;    // a part of the settings line
    const char* result;      // the server line's first word
    std::string server;      // a part of the server line
  } cases[] = {
      {"no token", "", ", no fleet token", "failed",
       "refuses the result query (HTTP 401): it wants a fleet token; run: pendractl --data " + data.string() +
           " init --fleet-token-file FILE"},
      {"another token", token_file("other", "not-the-token\n"), ", a fleet token set", "failed",
       "refuses the result query (HTTP 401): the fleet token set is not the server's"},
      {"the token", token_file("right", kFleetToken + "\n"), ", a fleet token set", "ok",
       "answers the result query (status 1, no such file)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The case without a token runs no init and checks the folder as the first one left it.
    if (!c.token_file.empty()) {
      const ProgramResult init = run({"init", "--fleet-token-file", c.token_file});
      ASSERT_EQ(init.exit_code, 0) << init.output;
    }
    const ProgramResult doctor = run({"doctor"});
    EXPECT_NE(LineOf(doctor.output, "settings").find(c.settings), std::string::npos) << doctor.output;
    const std::string server_line = LineOf(doctor.output, "server");
    EXPECT_EQ(server_line.rfind(c.result, 0), 0u) << doctor.output;
    EXPECT_NE(server_line.find(c.server), std::string::npos) << doctor.output;
    // Looks through the whole output, not only the settings line, as a token must not show up in a
    // server message either.
    EXPECT_EQ(doctor.output.find(kFleetToken), std::string::npos) << doctor.output;
    EXPECT_EQ(doctor.output.find("not-the-token"), std::string::npos) << doctor.output;
  }

  // A token file init cannot use: refused with its reason, the settings as
  // they were (the doctor still gets its answer).
  const struct {
    const char* what;
    std::string file;
    const char* says;
  } refused[] = {
      {"missing", (place.root() / "no-such-file").string(), "cannot read the fleet token file"},
      {"empty", token_file("empty", "\n"), "is empty"},
      {"two lines", token_file("two", "a\nb\n"), "holds a control character"},
      {"too long", token_file("long", std::string(4097, 'x')), "holds more than 4096 bytes"},
  };
  // Each file trips a different test in init. "\n" is empty once its line end is cut off; "a\nb\n"
  // loses only the last line end, and the one left inside is a control character; 4097 characters
  // are one more than the limit.
  for (const auto& r : refused) {
    SCOPED_TRACE(r.what);
    const ProgramResult init = run({"init", "--fleet-token-file", r.file});
    EXPECT_NE(init.exit_code, 0);
    EXPECT_NE(init.output.find(r.says), std::string::npos) << init.output;
    // The message has to name the file, so that the operator knows which one to mend.
    EXPECT_NE(init.output.find(r.file), std::string::npos) << init.output;
    // Still ok because the right token of the last case above is in the settings: init reads the
    // token file before it writes anything.
    EXPECT_EQ(LineOf(run({"doctor"}).output, "server").rfind("ok", 0), 0u);
  }
}

// Without --data and without PENDRA_REGISTRY_FILE, as on an installed
// system, the registry line names the default file the module reads (under
// the common application data folder), found or not.
TEST(PendractlDoctor, NamesTheDefaultRegistryFileItLookedAt) {
  // The row decides whether a registry file is written; in both cases the line has to begin its
  // detail with the same default path.
  const struct {
    const char* what;
    bool registry_written;
    const char* result;
    const char* detail;  // after the file's path
  } cases[] = {
      {"no registry file", false, "failed", ": Unable to retrieve path of the program directory!"},
      {"a registry file naming the program folder", true, "ok", ": program folder PROGRAMS"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    zel::testing::TestDataFolder place;
    const fs::path appdata = place.root() / "appdata";
    const fs::path programs = place.root() / "programs";
    fs::create_directories(appdata / "KORVO Software");
    fs::create_directories(programs);
    const fs::path registry = appdata / "KORVO Software" / "registry.json";
    if (c.registry_written) {
      // The four backslashes are two in the file and one once the JSON is read, so the key is the
      // SOFTWARE\KORVO Software\Korvo that init writes too.
      std::ofstream(registry) << "{\"SOFTWARE\\\\KORVO Software\\\\Korvo\": {\"ProgramFolder\": "
                                 "{\"type\": \"REG_SZ\", \"text\": \"" << programs.string() << "\"}}}";
    }
    // Run through env so that the two variables are removed for the doctor alone, even if the
    // test's own environment has them. PENDRA_COMMON_APPDATA moves the common application data
    // folder into the test's folder, away from that of the machine.
    const ProgramResult doctor =
        zel::platform::RunProgram({"/usr/bin/env", "-u", "PENDRA_REGISTRY_FILE", "-u", "PENDRA_SETTINGS_FILE",
                                   "PENDRA_COMMON_APPDATA=" + appdata.string(), PENDRACTL_PATH, "doctor"});
    // Only this line is looked at, and not the exit code: no settings file is written here, so the
    // server line is about the default server and says nothing about the registry.
    const std::string line = LineOf(doctor.output, "registry");
    EXPECT_EQ(line.rfind(c.result, 0), 0u) << doctor.output;
    std::string detail = c.detail;
    // 8 is the length of "PROGRAMS". It occurs once at most, so no loop is needed as in the first
    // test.
    if (const size_t at = detail.find("PROGRAMS"); at != std::string::npos) detail.replace(at, 8, programs.string());
    // The path and the detail are searched for as one text, so the detail has to follow the
    // registry file's path directly.
    EXPECT_NE(line.find(registry.string() + detail), std::string::npos) << doctor.output;
  }
}

}  // namespace
}  // namespace pendractl
