/*
 * Turns the live counters into a JSON document, and such a document into text. StatusDocument
 * reads the figures and callbacks of StatusSources, and StatusDocumentText serializes its result;
 * StatusAsText needs nothing but a document, so it also works in a process without the counters.
 * The member names join the two ends: one renamed in StatusDocument must be renamed in
 * StatusAsText as well.
 */
#include "pendrad/status_report.h"

#include <iomanip>
#include <sstream>

#include <json/writer.h>

namespace pendrad {

namespace {

// Json::UInt64 need not be the same type as uint64_t; the cast keeps the choice of Json::Value's
// constructor unambiguous.
Json::UInt64 Of(uint64_t value) { return static_cast<Json::UInt64>(value); }

// JsonCpp converts a null to 0, so a figure the document lacks is shown as 0; a string or an
// object throws.
std::string Number(const Json::Value& value) { return std::to_string(value.asUInt64()); }

// A fixed number of decimals, where std::to_string would give six: 12.345 with one digit is 12.3.
std::string Decimal(const Json::Value& value, int digits) {
  std::ostringstream text;
  text << std::fixed << std::setprecision(digits) << value.asDouble();
  return text.str();
}

}  // namespace

// The pointers and callbacks must be set; an empty std::function throws when it is called.
// Counting goes on meanwhile and each counter is loaded by itself, so the document is no single
// snapshot and its sums need not agree exactly.
Json::Value StatusDocument(const StatusSources& sources) {
  StatusFigures& figures = *sources.figures;
  Json::Value document(Json::objectValue);
  document["pid"] = sources.pid;
  document["uptime_seconds"] = Of(static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - sources.started).count()));
  document["mode"] = sources.mode;
  document["executions"] = Of(sources.executions->load(std::memory_order_relaxed));
  Json::Value& decisions = document["decisions"];
  decisions["allow"] = Of(figures.Decisions(DecisionKind::allow));
  decisions["deny"] = Of(figures.Decisions(DecisionKind::deny));
  decisions["hold"] = Of(figures.Decisions(DecisionKind::hold));
  decisions["would_deny"] = Of(figures.Decisions(DecisionKind::would_deny));
  decisions["lockdown_deny"] = Of(figures.Decisions(DecisionKind::lockdown_deny));
  decisions["cached_allow"] = Of(figures.Decisions(DecisionKind::cached_allow));
  decisions["cached_deny"] = Of(figures.Decisions(DecisionKind::cached_deny));
  decisions["own"] = Of(figures.Decisions(DecisionKind::own));
  document["failure_answers"] = Of(figures.failure_answers().load(std::memory_order_relaxed));
  document["queue_full"] = Of(sources.queue_full->load(std::memory_order_relaxed));
  Json::Value& cache = document["cache"];
  // Read once each, so that the ratio agrees with the hits and misses shown beside it: 3 hits and
  // 1 miss give 0.75. Before the first lookup the ratio is 0, as there is nothing to divide by.
  const uint64_t hits = figures.cache_hits();
  const uint64_t misses = figures.cache_misses();
  cache["entries"] = Of(sources.cache_entries());
  cache["hits"] = Of(hits);
  cache["misses"] = Of(misses);
  cache["hit_ratio"] = hits + misses == 0 ? 0.0 : static_cast<double>(hits) / static_cast<double>(hits + misses);
  document["held_now"] = Of(sources.held_now());
  const StatusFigures::HoldTimes holds = figures.hold_times();
  Json::Value& hold = document["hold_ms"];
  hold["holds"] = Of(holds.count);
  hold["p50"] = holds.p50_ms;
  hold["p99"] = holds.p99_ms;
  hold["max"] = holds.max_ms;
  Json::Value& queue = document["queue"];
  queue["depth"] = Of(sources.queue_depth());
  queue["capacity"] = Of(sources.queue_capacity);
  queue["captures"] = Of(sources.captures_waiting());
  return document;
}

std::string StatusDocumentText(const StatusSources& sources) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  return Json::writeString(builder, StatusDocument(sources)) + "\n";
}

// With a const document, operator[] yields a null for a missing member instead of adding it. The
// labels are padded to 17 columns so that the figures line up.
std::string StatusAsText(const Json::Value& document) {
  const Json::Value& decisions = document["decisions"];
  const Json::Value& cache = document["cache"];
  const Json::Value& hold = document["hold_ms"];
  const Json::Value& queue = document["queue"];
  std::string text;
  text += "pendrad " + Number(document["pid"]) + ", " + document["mode"].asString() + " mode, up " +
          Number(document["uptime_seconds"]) + " s\n";
  text += "executions       " + Number(document["executions"]) + "\n";
  text += "allowed          " + Number(decisions["allow"]) + " (and " + Number(decisions["cached_allow"]) +
          " from the cache, " + Number(decisions["own"]) + " of pendrad's own)\n";
  text += "denied           " + Number(decisions["deny"]) + " (and " + Number(decisions["cached_deny"]) +
          " from the cache)\n";
  text += "held             " + Number(decisions["hold"]) + "\n";
  text += "would deny       " + Number(decisions["would_deny"]) + " (allowed by monitor mode)\n";
  text += "lockdown denied  " + Number(decisions["lockdown_deny"]) + " (no verdict in time)\n";
  text += "failure answers  " + Number(document["failure_answers"]) + " (" + Number(document["queue_full"]) +
          " for a full queue)\n";
  text += "cache            " + Number(cache["entries"]) + " entries, hit ratio " + Decimal(cache["hit_ratio"], 3) +
          " (" + Number(cache["hits"]) + " hits, " + Number(cache["misses"]) + " misses)\n";
  text += "held now         " + Number(document["held_now"]) + "\n";
  text += "hold time        p50 " + Decimal(hold["p50"], 1) + " ms, p99 " + Decimal(hold["p99"], 1) + " ms, max " +
          Decimal(hold["max"], 1) + " ms (" + Number(hold["holds"]) + " holds)\n";
  text += "queue            " + Number(queue["depth"]) + " of " + Number(queue["capacity"]) + ", " +
          Number(queue["captures"]) + " captures waiting\n";
  return text;
}

}  // namespace pendrad
