#include "server/store/postgres_verdict_feed.h"

#include <libpq-fe.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <utility>

#include "server/protocol/hex_text.h"
#include "zel/exceptions/error.h"

namespace pendra::server {
namespace {

// libpq gives no wait on its socket without a system call of our own, which
// only the platform layer makes; a notification is looked for this often
// instead. Reading one that has not arrived costs a non-blocking read.
constexpr auto kPollInterval = std::chrono::milliseconds(10);
constexpr auto kFirstRetry = std::chrono::milliseconds(100);
constexpr auto kLastRetry = std::chrono::milliseconds(2000);

std::string ConnectionError(pg_conn* connection) {
  std::string reason = connection ? PQerrorMessage(connection) : "out of memory";
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == ' ')) reason.pop_back();
  return reason.empty() ? "the connection was closed" : reason;
}

}  // namespace

PostgresVerdictFeed::PostgresVerdictFeed(std::string conninfo, std::function<void(const std::string&)> log)
    : conninfo_(std::move(conninfo)), log_(std::move(log)) {}

PostgresVerdictFeed::~PostgresVerdictFeed() {
  Stop();
  PQfinish(connection_);
}

void PostgresVerdictFeed::Log(const std::string& line) const {
  if (log_) log_(line);
}

bool PostgresVerdictFeed::Listen(std::string* reason) {
  PQfinish(connection_);
  // The connection string may be a URI, so the application name is a
  // parameter of its own after it, which overrides one the string names.
  const char* keywords[] = {"dbname", "application_name", nullptr};
  const char* values[] = {conninfo_.c_str(), kVerdictFeedApplication, nullptr};
  connection_ = PQconnectdbParams(keywords, values, 1);
  if (!connection_ || PQstatus(connection_) != CONNECTION_OK) {
    *reason = ConnectionError(connection_);
    return false;
  }
  PGresult* listen = PQexec(connection_, (std::string("LISTEN ") + kVerdictChannel).c_str());
  const bool listening = PQresultStatus(listen) == PGRES_COMMAND_OK;
  PQclear(listen);
  if (!listening) *reason = ConnectionError(connection_);
  return listening;
}

void PostgresVerdictFeed::Start(Handlers handlers) {
  if (thread_.joinable()) return;
  handlers_ = std::move(handlers);
  std::string reason;
  if (!Listen(&reason)) {
    throw zel::exceptions::error("pendra::server::PostgresVerdictFeed::Start: Cannot listen for verdict changes: %s",
                                 reason.c_str());
  }
  stopping_ = false;
  thread_ = std::thread([this] { Run(); });
}

void PostgresVerdictFeed::Stop() {
  if (!thread_.joinable()) return;
  stopping_ = true;
  thread_.join();
}

bool PostgresVerdictFeed::Drain(std::string* reason) {
  if (PQstatus(connection_) != CONNECTION_OK || !PQconsumeInput(connection_)) {
    *reason = ConnectionError(connection_);
    return false;
  }
  while (PGnotify* notification = PQnotifies(connection_)) {
    const std::optional<std::string> hash = FromHex(notification->extra);
    PQfreemem(notification);
    if (hash && handlers_.changed) handlers_.changed(*hash);
  }
  // A connection the server ended is seen by the read that finds it closed.
  if (PQstatus(connection_) != CONNECTION_OK) {
    *reason = ConnectionError(connection_);
    return false;
  }
  return true;
}

void PostgresVerdictFeed::Run() {
  std::string reason;
  while (!stopping_) {
    if (Drain(&reason)) {
      std::this_thread::sleep_for(kPollInterval);
      continue;
    }
    Log("verdict feed: lost its connection (" + reason + "); connecting again");
    auto retry = kFirstRetry;
    while (!stopping_ && !Listen(&reason)) {
      for (auto waited = std::chrono::milliseconds(0); waited < retry && !stopping_; waited += kPollInterval) {
        std::this_thread::sleep_for(kPollInterval);
      }
      retry = std::min(retry * 2, std::chrono::milliseconds(kLastRetry));
    }
    if (stopping_) return;
    Log("verdict feed: listening again; streams told to re-sync");
    if (handlers_.resync) handlers_.resync();
  }
}

}  // namespace pendra::server
