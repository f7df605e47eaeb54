// bench_report: the one table of the benchmark run. Reads the JSON outputs
// of pendra_bench and pendra_bench_processes (later files win for a benchmark that occurs twice; a
// repeated benchmark counts by its median) and prints, for each operation,
// its time per call, the baseline it is compared with (from the same run),
// the ratio, the goal and whether it is met.
//
//   pendra_bench_report [--cores N] [--fs TYPE] [--folder PATH] FILE.json...
//
// pendra_bench_analysis gives pendra-server's analyzer rows, pendra_bench_ui
// those of pendractl ui.
#include <json/json.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

// A benchmark's figures: times in nanoseconds per iteration, counters as
// reported.
struct Run {
  // Wall time per iteration, already scaled by NanosecondsPer, so times from files with different
  // units can be compared directly.
  double real_ns = 0;
  // Holds each numeric member of the benchmark's JSON object, not only the user's counters.
  // Members such as "real_time" are in here too, still in the benchmark's own unit.
  std::map<std::string, double> counters;
};

// Factor that turns a time in `unit` into nanoseconds: 2.5 with "ms" becomes 2.5e6. "ns", an empty
// string and an unknown unit all give 1.
double NanosecondsPer(const std::string& unit) {
  if (unit == "us") return 1e3;
  if (unit == "ms") return 1e6;
  if (unit == "s") return 1e9;
  return 1;
}

// "BM_X/10000/iterations:5/real_time" -> "BM_X/10000": the run's settings go.
std::string Key(const std::string& name) {
  std::string key;
  size_t start = 0;
  // `<=` gives a trailing slash its empty last part. The loop ends because the last part sets
  // `end` to the size, which puts `start` one past it.
  while (start <= name.size()) {
    size_t end = name.find('/', start);
    if (end == std::string::npos) end = name.size();
    const std::string part = name.substr(start, end - start);
    // rfind with position 0 tests only the start of the part. Whatever is not listed here stays in
    // the key, thread counts included: "BM_Base_ReadReplaceThreads/real_time/threads:4" becomes
    // "BM_Base_ReadReplaceThreads/threads:4", the form the rows use.
    if (part.rfind("iterations:", 0) != 0 && part != "real_time" && part != "manual_time" &&
        part.rfind("min_time:", 0) != 0 && part.rfind("min_warmup_time:", 0) != 0) {
      if (!key.empty()) key += '/';
      key += part;
    }
    start = end + 1;
  }
  return key;
}

// What a row takes from a run: its time or one of its counters, scaled.
struct Term {
  // Must equal what Key() returns for the benchmark; a name with its run settings left in would
  // never be found.
  std::string benchmark;
  std::string field = "time";  // "time" (ns per call) or a counter name
  // Brings the figure to the unit Format expects for the row's kind. A counter in microseconds
  // needs 1e3 in a time row, one in milliseconds 1e6.
  double scale = 1;
};

// Selects how Format prints a figure and which unit it expects: nanoseconds for time, items per
// second for rate, bytes for bytes, and an unscaled number for plain.
enum class Kind { time, rate, bytes, plain };
// Direction of the comparison with the bound: at_most for costs, at_least for rates. With none the
// row is informative and cannot count as failed.
enum class Goal { none, at_most, at_least };

// One line of the table. Rows() fills it by position, so the order of the fields matters: a new
// field belongs at the end, with a default, or the existing initialisers change their meaning.
struct Row {
  std::string operation;
  // The terms are added up by Sum, and the row shows "n/a" if one of them is missing.
  std::vector<Term> value;
  std::string baseline;
  // Empty when the row has nothing to compare with. A relative goal then cannot be judged, so a
  // goal without a baseline has to be `absolute`.
  std::vector<Term> base;
  Goal goal = Goal::none;
  // A factor on the baseline (1.1 allows 10 % more), or the bound itself when `absolute` is set.
  double limit = 0;
  Kind kind = Kind::time;
  // Added to limit times the baseline: a goal of "at most 1.3 times the
  // text + 20 MB".
  double allowance = 0;
  // The goal is `limit` itself, in the row's unit; the baseline, if any,
  // is there for reading the figure.
  bool absolute = false;
};

// Adds the scaled terms. One missing benchmark or counter makes the whole result empty, so a
// partial sum is never shown as a measurement. An empty list gives 0 rather than nothing, which is
// why main tests for an empty baseline before calling this.
std::optional<double> Sum(const std::map<std::string, Run>& runs, const std::vector<Term>& terms) {
  double sum = 0;
  for (const Term& term : terms) {
    const auto run = runs.find(term.benchmark);
    if (run == runs.end()) return std::nullopt;
    double value;
    // "time" is taken from real_ns and not from the counters, because the "real_time" kept there
    // has not been converted to nanoseconds.
    if (term.field == "time") {
      value = run->second.real_ns;
    } else {
      const auto counter = run->second.counters.find(term.field);
      if (counter == run->second.counters.end()) return std::nullopt;
      value = counter->second;
    }
    sum += value * term.scale;
  }
  return sum;
}

// Times choose their unit by size: 1500 prints as "1.5 us". The unit is chosen before rounding, so
// 999.7 prints as "1000 ns". Megabytes are decimal, 1e6 bytes.
std::string Format(double value, Kind kind) {
  char text[64];
  if (kind == Kind::rate) {
    std::snprintf(text, sizeof text, "%.0f/s", value);
  } else if (kind == Kind::plain) {
    std::snprintf(text, sizeof text, "%.2f", value);
  } else if (kind == Kind::bytes) {
    std::snprintf(text, sizeof text, "%.1f MB", value / 1e6);
  } else if (value >= 1e9) {
    std::snprintf(text, sizeof text, "%.2f s", value / 1e9);
  } else if (value >= 1e6) {
    std::snprintf(text, sizeof text, "%.2f ms", value / 1e6);
  } else if (value >= 1e3) {
    std::snprintf(text, sizeof text, "%.1f us", value / 1e3);
  } else {
    std::snprintf(text, sizeof text, "%.0f ns", value);
  }
  return text;
}

std::vector<Row> Rows() {
  // A paired benchmark's operation and its baseline, measured side by side
  // (counters in microseconds).
  const auto op = [](const std::string& name, double scale = 1e3) { return Term{name, "op_us", scale}; };
  // The default factor of 1e3 turns the microsecond counter into the nanoseconds of a time row;
  // other scales also divide by a number of entries.
  const auto base = [](const std::string& name, double scale = 1e3) { return Term{name, "base_us", scale}; };
  // The order here is the order of the printed table. Initialisers that stop after the baseline
  // terms keep Goal::none and are shown without a verdict.
  std::vector<Row> rows = {
      {"repeat capture (within throttle)", {op("BM_RepeatCapture")}, "read + durable replace",
       {base("BM_RepeatCapture")}, Goal::at_most, 1.1},
      {"repeat capture vs SQLite", {op("BM_RepeatCaptureVsSqlite")}, "SQLite upsert of a changed record, FULL",
       {base("BM_RepeatCaptureVsSqlite")}},
      {"first capture + its check", {op("BM_FirstCapture")}, "durable create + POST + durable replace",
       {base("BM_FirstCapture")}, Goal::at_most, 1.25},
      {"FindEntry", {op("BM_FindEntry")}, "SQLite point select, WITHOUT ROWID", {base("BM_FindEntry")},
       Goal::at_most, 1.0},
      {"FindEntry of a classified entry", {op("BM_FindClassifiedEntry")}, "SQLite point select, WITHOUT ROWID",
       {base("BM_FindClassifiedEntry")}},
      {"FindEntry vs a lean read", {op("BM_FindEntryVsLeanRead")}, "openat + read + close + parse",
       {base("BM_FindEntryVsLeanRead")}},
      {"GetEntry (unclassified: a check)", {op("BM_GetEntry")}, "read + POST + durable replace",
       {base("BM_GetEntry")}},
      {"result query", {op("BM_ResultQuery")}, "bare kept-alive POST", {base("BM_ResultQuery")}, Goal::at_most,
       1.2},
      {"entry file read + save", {op("BM_EntryReadSave")}, "read + durable replace", {base("BM_EntryReadSave")}},
      {"submission request, folder flushed", {op("BM_SubmissionRequest")}, "the same without the folder flush",
       {base("BM_SubmissionRequest")}},
  };
  for (const char* size : {"1000", "10000", "100000"}) {
    const std::string name = std::string("BM_PushSweep/") + size;
    // The benchmark's time covers the whole sweep, so it is divided by the number of entries: 2 s
    // for 10000 entries is 2e9 * 1e-4 = 2e5 ns, printed as "200.0 us". The baseline counter is per
    // entry already and only changes unit.
    rows.push_back({std::string("push sweep ") + size + ", per entry", {{name, "time", 1.0 / std::stod(size)}},
                    "read + POST + durable replace, interleaved", {{name, "base_per_entry_us", 1e3}},
                    Goal::at_most, 1.1});
  }
  for (const char* size : {"10000", "100000"}) {
    // Both figures are ratios to a baseline, so the printed ratio is a ratio of ratios. With 1.26
    // at 100000 and 1.20 at 1000 it is 1.05, within the 1.1 allowed: this checks growth with the
    // store's size, not speed.
    rows.push_back({std::string("push sweep per entry, ") + size + " : 1000, each to its baseline",
                    {{std::string("BM_PushSweep/") + size, "ratio"}}, "the same at 1000",
                    {{"BM_PushSweep/1000", "ratio"}}, Goal::at_most, 1.1, Kind::plain});
  }
  rows.push_back({"export 1000", {op("BM_Export/1000")}, "minimal export, same text", {base("BM_Export/1000")}});
  rows.push_back({"export 10000", {op("BM_Export/10000")}, "minimal export, same text", {base("BM_Export/10000")},
                  Goal::at_most, 1.2});
  rows.push_back({"export 100000", {op("BM_Export/100000")}, "minimal export, same text",
                  {base("BM_Export/100000")}, Goal::at_most, 1.2});
  // The scales combine microseconds to nanoseconds with the division by entries: 1e3 / 100000 =
  // 1e-2 for the large export and 1e3 / 1000 = 1 for the small one.
  rows.push_back({"export per entry, 100000 : 1000", {op("BM_ExportScale", 1e-2)}, "per entry at 1000, interleaved",
                  {base("BM_ExportScale", 1.0)}, Goal::at_most, 1.1});
  // The two sides are separate benchmarks here, not counters of one paired run, so both must be in
  // the input files for a ratio to appear.
  rows.push_back({"export 100000, first of its process", {{"BM_ExportCold/100000"}}, "the same, minimal export",
                  {{"BM_Base_ExportCold/100000"}}});
  rows.push_back({"export 10000 during capture storm", {{"BM_ExportStorm/10000", "storm_ms", 1e6}},
                  "export 10000 alone, same run", {{"BM_ExportStorm/10000", "quiet_ms", 1e6}}, Goal::at_most, 1.05});
  rows.push_back({"import 10000", {{"BM_Import/10000"}}, "JsonCpp parse of the text", {{"BM_Base_JsonParse/10000"}}});
  for (const char* threads : {"1", "4", "16"}) {
    // Only the row with 16 threads carries a goal; the others are there to show how the rate
    // scales.
    const bool goal = std::string(threads) == "16";
    // These are rates, where more is better, hence at_least: if the baseline reaches 10000/s, the
    // captures must reach 7000/s.
    Row row{std::string("captures, distinct hashes, ") + threads + " threads",
            {{std::string("BM_CaptureDistinct/threads:") + threads, "items_per_second"}},
            "read + durable replace, as many threads",
            {{std::string("BM_Base_ReadReplaceThreads/threads:") + threads, "items_per_second"}},
            goal ? Goal::at_least : Goal::none, goal ? 0.7 : 0, Kind::rate};
    rows.push_back(row);
  }
  for (const char* threads : {"1", "4", "16"}) {
    // Goal::none and 0 only fill the positions in front of the kind, which must be given because
    // the figures are rates.
    Row row{std::string("captures, one hash, ") + threads + " threads",
            {{std::string("BM_CaptureOneHash/threads:") + threads, "items_per_second"}},
            "read + durable replace under one mutex",
            {{std::string("BM_Base_ReadReplaceOneFile/threads:") + threads, "items_per_second"}},
            Goal::none, 0, Kind::rate};
    rows.push_back(row);
  }
  for (const char* hashes : {"distinct", "shared"}) {
    const std::string family =
        std::string("BM_Processes_") + (std::string(hashes) == "distinct" ? "DistinctHashes" : "SharedHashes");
    // Both sides run 16 threads in total, so the ratio shows what splitting them over two
    // processes costs.
    rows.push_back({std::string("captures, 2 processes x 8 threads, ") + hashes + " hashes",
                    {{family + "/2x8", "items_per_second"}}, "1 process x 16 threads, same run",
                    {{family + "/1x16", "items_per_second"}}, Goal::at_least, 0.8, Kind::rate});
  }
  rows.push_back({"memory: push sweep 100000, peak", {{"BM_PushSweep/100000", "peak_above_idle_bytes"}},
                  "peak of a names-only listing", {{"BM_Memory_NamesListing/100000", "peak_above_idle_bytes"}},
                  Goal::at_most, 2, Kind::bytes});
  rows.push_back({"memory: the module's listing of 100000, peak", {{"BM_Memory_Listing/100000", "peak_above_idle_bytes"}},
                  "peak of a names-only listing", {{"BM_Memory_NamesListing/100000", "peak_above_idle_bytes"}},
                  Goal::none, 0, Kind::bytes});
  for (const char* size : {"100000", "1000000"}) {
    const std::string name = std::string("BM_ExportCold/") + size;
    // The last value is the allowance. A text of 100 MB gives a bound of 1.3 * 100 + 20 = 150 MB.
    rows.push_back({std::string("memory: export ") + size + ", peak", {{name, "peak_above_idle_bytes"}},
                    "the text returned (x 1.3 + 20 MB)", {{name, "text_bytes"}}, Goal::at_most, 1.3, Kind::bytes,
                    20e6});
    // The text's size comes from the BM_ExportCold run, not from the minimal export's own, so
    // without that run this row has no ratio.
    rows.push_back({std::string("memory: minimal export ") + size + ", peak",
                    {{std::string("BM_Base_ExportCold/") + size, "peak_above_idle_bytes"}}, "the text returned",
                    {{name, "text_bytes"}}, Goal::none, 0, Kind::bytes});
  }
  // pendractl ui in a process of its own (pendra_bench_ui).
  rows.push_back({"pendractl ui: event stream for one changed entry of 10000 (bytes)",
                  {{"BM_Ui_ChangeBytes/10000", "sent_bytes"}}, "that entry in an export (bytes)",
                  {{"BM_Ui_ChangeBytes/10000", "entry_export_bytes"}}, Goal::at_most, 4, Kind::plain});
  // The ratio is turned round compared with the row above: it tells how many times larger the
  // whole list is than what one change sends.
  rows.push_back({"pendractl ui: the whole list of 10000, which every frame once carried (bytes)",
                  {{"BM_Ui_ChangeBytes/10000", "full_list_bytes"}}, "what one change sends now (bytes)",
                  {{"BM_Ui_ChangeBytes/10000", "sent_bytes"}}, Goal::none, 0, Kind::plain});
  rows.push_back({"memory: pendractl ui 100000, 16 pages and 50 reloads, peak", {{"BM_Ui_Memory/100000", "ui_peak_bytes"}},
                  "peak of pendractl export of the store", {{"BM_Ui_Memory/100000", "export_peak_bytes"}},
                  Goal::at_most, 2, Kind::bytes});
  {
    // The limit is 2e9 ns, 2 seconds. The sweep's time is shown beside it only to give the figure
    // a scale.
    Row row{"pendractl ui: stop request during a push sweep of 100000", {{"BM_Ui_Memory/100000"}},
            "the module's sweep of 100000", {{"BM_PushSweep/100000"}}, Goal::at_most, 2e9};
    // Set by name because it comes after the allowance, which this row leaves at 0.
    row.absolute = true;
    rows.push_back(row);
  }
  {
    Row row{"pendractl ui page at 100000, headless Chromium: first rows", {{"BM_Ui_Browser/100000", "first_rows_ms", 1e6}},
            "the same window from the API", {{"BM_Ui_Browser/100000", "api_window_ms", 1e6}}, Goal::at_most, 1e9};
    row.absolute = true;
    rows.push_back(row);
  }
  {
    // The limit of 300 ms includes the typing pause of 150 ms, which leaves 150 ms for the search
    // and its rows.
    Row row{"pendractl ui page at 100000: a search's rows (its 150 ms typing pause included)",
            {{"BM_Ui_Browser/100000", "search_ms", 1e6}}, "the same search from the API",
            {{"BM_Ui_Browser/100000", "api_search_ms", 1e6}}, Goal::at_most, 0.3e9};
    row.absolute = true;
    rows.push_back(row);
  }
  // The module's sweep is a time for all 10000 entries, so 1e-4 makes it per entry; the ui's
  // counter is per entry and needs only the change from microseconds.
  rows.push_back({"pendractl ui: push sweep 10000, per entry", {{"BM_Ui_Sweep/10000", "per_entry_us", 1e3}},
                  "the module's sweep in a host, per entry", {{"BM_PushSweep/10000", "time", 1e-4}}, Goal::at_most,
                  1.3});
  {
    Row row{"pendractl ui: pause after a sweep of 10000 : the sweep (--sweep-multiple 2)",
            {{"BM_Ui_Sweep/10000", "pause_to_sweep"}}, "", {}, Goal::at_least, 2, Kind::plain};
    // Needed for a goal without a baseline: a relative goal would end as "(not measured)" even
    // with the value present.
    row.absolute = true;
    rows.push_back(row);
  }
  // The growth may be at most 15 % of the hashes' bytes: for 20 MB of hashes, 3 MB.
  rows.push_back({"memory: 1000000 FindEntry of unknown hashes, growth",
                  {{"BM_Memory_FindUnknown/1000000", "growth_bytes"}}, "the hashes' own bytes",
                  {{"BM_Memory_FindUnknown/1000000", "hash_bytes"}}, Goal::at_most, 0.15, Kind::bytes});
  // pendrad against real fanotify (pendrad_bench_daemon) and its own
  // decision in-process (pendrad_bench_decision).
  rows.push_back({"pendrad: exec of a cached program", {{"BM_Pendrad_Exec/pendrad"}}, "the same, nobody watching",
                  {{"BM_Pendrad_Exec/none"}}, Goal::at_most, 1.1});
  rows.push_back({"pendrad: exec, bare allow-all listener", {{"BM_Pendrad_Exec/listener"}},
                  "the same, nobody watching", {{"BM_Pendrad_Exec/none"}}});
  // With the two rows above this splits the cost: pendrad over nobody is the listener over nobody
  // times pendrad over the listener.
  rows.push_back({"pendrad: exec, pendrad's own part", {{"BM_Pendrad_Exec/pendrad"}}, "bare allow-all listener",
                  {{"BM_Pendrad_Exec/listener"}}});
  for (const char* threads : {"1", "4"}) {
    // An absolute limit of 5 microseconds per decision, the same for one thread and for four.
    Row row{std::string("pendrad: decision for a cached file (100000 cached), ") + threads + " thread(s)",
            {{std::string("BM_Pendrad_CachedDecision/threads:") + threads}}, "fstat of the file alone",
            {{std::string("BM_Pendrad_Base_Fstat/threads:") + threads}}, Goal::at_most, 5e3};
    row.absolute = true;
    rows.push_back(row);
  }
  rows.push_back({"pendrad: hand-off from the event reader to a waiting worker", {{"BM_Pendrad_QueueHandoff"}}, "",
                  {}});
  {
    Row row{"pendrad: first exec of an unknown 1 MiB program until allowed (clean at once)",
            {{"BM_Pendrad_FirstExecution"}}, "its hash + 2 bare requests (+ 20 ms)",
            {{"BM_Pendrad_FirstExecution", "base_ns"}}, Goal::at_most, 1.0};
    // 20 ms on top of the baseline: if hash and requests take 15 ms, the first exec may take 35
    // ms.
    row.allowance = 20e6;
    rows.push_back(row);
  }
  rows.push_back({"pendrad: first exec, until the back end has its submission",
                  {{"BM_Pendrad_FirstExecution", "until_submitted_ns"}}, "", {}});
  {
    Row row{"pendrad: release after a verdict at the back end, p99 of 100", {{"BM_Pendrad_Release", "p99_ns"}},
            "one round of checks of the 100 held", {{"BM_Pendrad_Release", "check_round_ns"}}, Goal::at_most, 0.5e9};
    row.absolute = true;
    rows.push_back(row);
  }
  rows.push_back({"pendrad: release after a verdict, p50 of 100", {{"BM_Pendrad_Release", "p50_ns"}}, "", {}});
  rows.push_back({"pendrad: 10000 execs of 100 cached programs, 8 processes", {{"BM_Pendrad_Burst", "items_per_second"}},
                  "the same, nobody watching", {{"BM_Pendrad_Burst", "base_items_per_second"}}, Goal::none, 0,
                  Kind::rate});
  {
    // A single failure answer misses this goal. It has to be absolute, as there is no baseline to
    // multiply; a counter of 0 is a valid measurement and meets it.
    Row row{"pendrad: failure-path answers during the run", {{"BM_Pendrad_Burst", "failure_answers"}}, "", {},
            Goal::at_most, 0, Kind::plain};
    row.absolute = true;
    rows.push_back(row);
  }
  {
    Row row{"pendrad: resident memory, 100000 cached files (VmRSS)", {{"BM_Pendrad_Memory", "resident_bytes"}},
            "its VmRSS when it was ready", {{"BM_Pendrad_Memory", "idle_resident_bytes"}}, Goal::at_most, 64e6,
            Kind::bytes};
    row.absolute = true;
    rows.push_back(row);
  }
  {
    Row row{"pendrad: peak resident memory of the whole run (VmHWM)", {{"BM_Pendrad_Memory", "peak_bytes"}}, "", {},
            Goal::at_most, 64e6, Kind::bytes};
    row.absolute = true;
    rows.push_back(row);
  }
  // pendra-server's analyzers, one thread, in MiB/s: the throughput per
  // core, against the programs on the same files with the same rules.
  rows.push_back({"YARA analyzer, 1 MiB samples, MiB/s per core", {{"BM_Analysis_Yara", "op_mib_per_s"}},
                  "yara -p 1, same files and rules", {{"BM_Analysis_Yara", "base_mib_per_s"}}, Goal::none, 0,
                  Kind::plain});
  // Throughput, so a ratio above 1 means the analyzer is faster than the program, the opposite of
  // the time rows.
  rows.push_back({"ClamAV analyzer, 1 MiB samples, MiB/s per core", {{"BM_Analysis_Clamav", "op_mib_per_s"}},
                  "clamscan, same files and signatures", {{"BM_Analysis_Clamav", "base_mib_per_s"}}, Goal::none, 0,
                  Kind::plain});
  // The baselines themselves, for reading the ratios.
  const std::vector<std::pair<const char*, const char*>> baselines = {
      {"BM_Base_ReadFile", "openat + read + close of a 120-byte file"},
      {"BM_Base_ReadFileShared", "the same through the platform layer's entry read"},
      {"BM_Base_WriteInPlace", "write it in place"},
      {"BM_Base_WriteReplace", "write temp file + rename"},
      {"BM_Base_WriteReplaceDurable", "write temp file + fsync + rename"},
      {"BM_Base_CurlPost", "bare libcurl POST, kept alive"},
      {"BM_Base_SqliteUpsertFull", "SQLite upsert of a changed record (WAL, FULL)"},
      {"BM_Base_SqliteUpsertNormal", "SQLite upsert of a changed record (WAL, NORMAL)"},
      {"BM_Base_SqliteSelect", "SQLite point select (WITHOUT ROWID)"},
  };
  // A term with only a name takes the benchmark's time with scale 1.
  for (const auto& [name, text] : baselines) rows.push_back({std::string("baseline: ") + text, {{name}}, "", {}});
  return rows;
}

}  // namespace

int main(int argc, char** argv) {
  // The three labels are printed as given and take no part in the calculations.
  std::string cores = "?";
  std::string file_system = "?";
  std::string folder = "?";
  std::map<std::string, Run> runs;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // An option that is the last argument has no value and falls through to be read as a file,
    // which ends the program with an error.
    if (arg == "--cores" && i + 1 < argc) {
      cores = argv[++i];
      continue;
    }
    if (arg == "--fs" && i + 1 < argc) {
      file_system = argv[++i];
      continue;
    }
    if (arg == "--folder" && i + 1 < argc) {
      folder = argv[++i];
      continue;
    }
    std::ifstream in(arg);
    Json::Value root;
    Json::CharReaderBuilder builder;
    // Google Benchmark writes a counter that is not a number (the spread of
    // a counter that is always 0) as NaN.
    builder["allowSpecialFloats"] = true;
    std::string errors;
    // A file that could not be opened also ends up here, as an empty stream does not parse. One
    // bad file stops the program before any of the table is printed.
    if (!Json::parseFromStream(builder, in, &root, &errors)) {
      std::fprintf(stderr, "bench_report: %s: %s\n", arg.c_str(), errors.c_str());
      return 1;
    }
    // Repeated benchmarks count by their median; single runs as they are.
    std::map<std::string, Run> file_runs;
    // Kept per file: a single run in a later file must still replace a median from an earlier one.
    std::map<std::string, bool> is_median;
    for (const Json::Value& benchmark : root["benchmarks"]) {
      const std::string type = benchmark.get("run_type", "iteration").asString();
      const bool median = type == "aggregate" && benchmark.get("aggregate_name", "").asString() == "median";
      // Drops the other aggregates, such as mean and standard deviation, which would otherwise
      // overwrite the figure under the same key.
      if (type != "iteration" && !median) continue;
      // A benchmark that was skipped with an error has no usable time. Its row shows "n/a", unless
      // an earlier file has a figure for it.
      if (benchmark.isMember("error_occurred") && benchmark["error_occurred"].asBool()) continue;
      // An aggregate's name carries a suffix such as "_median"; run_name is without it and gives
      // the same key as the single repetitions.
      const std::string key = Key(median ? benchmark["run_name"].asString() : benchmark["name"].asString());
      // Together with the overwriting below, this lets the median win whether it comes before or
      // after the repetitions it summarises. Without a median the last repetition counts.
      if (!median && is_median[key]) continue;
      Run run;
      run.real_ns = benchmark["real_time"].asDouble() * NanosecondsPer(benchmark["time_unit"].asString());
      for (const std::string& member : benchmark.getMemberNames()) {
        if (benchmark[member].isNumeric()) run.counters[member] = benchmark[member].asDouble();
      }
      file_runs[key] = run;
      is_median[key] = is_median[key] || median;
    }
    // Replaces the whole run and does not merge counters: one that only the earlier file had is
    // gone, so a row never mixes figures from two runs of a benchmark.
    for (auto& [key, run] : file_runs) runs[key] = run;
  }

  std::printf("cores: %s, data folder file system: %s (%s)\n\n", cores.c_str(), file_system.c_str(), folder.c_str());
  std::printf("| operation | per call | baseline | baseline per call | ratio | goal | met |\n");
  std::printf("|---|---|---|---|---|---|---|\n");
  int failed = 0;
  for (const Row& row : Rows()) {
    const std::optional<double> value = Sum(runs, row.value);
    std::optional<double> base;
    // Stays empty for rows without a baseline, where Sum would have returned 0.
    if (!row.base.empty()) base = Sum(runs, row.base);
    std::string ratio = "-";
    std::string goal = "-";
    std::string met = "-";
    // A baseline of 0 gives no ratio, and below no verdict on a relative goal either.
    if (value && base && *base > 0) {
      char text[32];
      std::snprintf(text, sizeof text, "%.2f", *value / *base);
      ratio = text;
    }
    // Tested first, so that an absolute goal is judged even when its baseline is missing or 0.
    if (value && row.absolute) {
      goal = std::string(row.goal == Goal::at_most ? "<= " : ">= ") + Format(row.limit, row.kind);
      const bool ok = row.goal == Goal::at_most ? *value <= row.limit : *value >= row.limit;
      met = ok ? "yes" : "NO";
      failed += !ok;
    } else if (value && base && *base > 0) {
      char text[32];
      if (row.goal != Goal::none) {
        // The allowance is in the row's unit, so a time row prints it through Format ("<= 1.00 x +
        // 20.00 ms"), while the other branch writes it as megabytes.
        if (row.allowance > 0 && row.kind == Kind::time) {
          std::snprintf(text, sizeof text, "<= %.2f x + %s", row.limit, Format(row.allowance, row.kind).c_str());
        } else if (row.allowance > 0) {
          std::snprintf(text, sizeof text, "<= %.2f + %.0f MB", row.limit, row.allowance / 1e6);
        } else {
          std::snprintf(text, sizeof text, "%s %.2f", row.goal == Goal::at_most ? "<=" : ">=", row.limit);
        }
        goal = text;
        const double bound = row.limit * *base + row.allowance;
        // Compares the unrounded figures. A ratio of 1.104 prints as 1.10 and still misses a limit
        // of 1.10.
        const bool ok = row.goal == Goal::at_most ? *value <= bound : *value >= bound;
        met = ok ? "yes" : "NO";
        failed += !ok;
      }
    } else if (row.goal != Goal::none) {
      // A goal that could not be judged is marked but not added to `failed`, so a count of 0 does
      // not prove that every goal was measured.
      goal = "(not measured)";
    }
    // The strings made by Format live until the end of this statement, which keeps their c_str()
    // pointers valid for printf.
    std::printf("| %s | %s | %s | %s | %s | %s | %s |\n", row.operation.c_str(),
                value ? Format(*value, row.kind).c_str() : "n/a", row.baseline.empty() ? "-" : row.baseline.c_str(),
                base ? Format(*base, row.kind).c_str() : "-", ratio.c_str(), goal.c_str(), met.c_str());
  }
  // Missed goals do not change the exit code; a caller that wants to act on them has to read this
  // line.
  std::printf("\ngoals not met: %d\n", failed);
  return 0;
}
